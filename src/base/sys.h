#pragma once
// Small system helpers whose error texts read the way Go's runtime words
// them, so messages look the same whichever package reports them.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zururirodo::sys {

// strerror with a lower-case first letter ("no such file or directory");
// all-caps starts stay as they are.
std::string errnoText(int err);

// Upper bound on what one read brings into memory: a request body from a
// file or standard input, a file of IDs, a sibling child's standard output
// or standard error. Generous, so that only runaway input meets it
// (/dev/zero, a sibling printing endlessly), and overridable for people who
// do need more.
inline constexpr std::size_t kDefaultReadLimit = std::size_t{256} << 20;  // 256 MiB
inline constexpr std::string_view kReadLimitEnv = "ZURURIRODO_MAX_READ_BYTES";

// The limit in force: ZURURIRODO_MAX_READ_BYTES (a whole number of bytes,
// optionally with a K, M or G suffix for KiB, MiB, GiB) or the default. A
// malformed value is an error rather than a silent fallback.
Result<std::size_t> readLimit();
// The same for a given value of the variable (nullptr: unset).
Result<std::size_t> parseReadLimit(const char* value);
// "256 MiB", "1.5 KiB", "100 字节".
std::string byteSizeText(std::size_t n);
// "<what>超过 <limit> 的读取上限（可通过环境变量 ZURURIRODO_MAX_READ_BYTES 调大）"
Error tooLargeError(std::string_view what, std::size_t limit);

// The whole file as bytes, at most readLimit() of them. Errors:
// "open <path>: <cause>", "read <path>: <cause>" (a folder reads as "is a
// directory"), or tooLargeError naming the file.
Result<std::string> readWholeFile(const std::string& path);
Result<std::string> readWholeFile(const std::string& path, std::size_t limit);

}  // namespace zururirodo::sys
