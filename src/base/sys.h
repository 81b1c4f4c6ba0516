#pragma once
// Public interface of base's system helpers: files, folders and paths, with
// error texts worded the way Go's runtime words them, so messages look the
// same whichever package reports them.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zururirodo::sys {

// strerror with a lower-case first letter ("no such file or directory");
// all-caps starts stay as they are.
std::string errnoText(int err);

// ---- errors of file-system calls --------------------------------------------

// A failed file-system call, kept so callers can tell "does not exist" and
// "already exists" apart. The message reads "<op> <path>: <cause>".
struct pathError : ErrorPayload {
  std::string Op;
  std::string Path;
  int Errno = 0;
};
Error pathErrorOf(std::string_view op, std::string_view path, int err);
// Same for calls on two paths (link, rename): "<op> <from> <to>: <cause>".
Error linkErrorOf(std::string_view op, std::string_view from, std::string_view to, int err);
bool isNotExist(const Error& e);
bool isExist(const Error& e);

// ---- files and folders -------------------------------------------------------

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

// Creates dir and its missing ancestors with the given permissions.
Status mkdirAll(const std::string& dir, mode_t mode);

// A new empty file (mode 0600) in dir, named prefix, six random characters
// and suffix, the way os.CreateTemp names it; the caller closes fd. Error:
// "createtemp <dir>/<prefix>*<suffix>: <cause>".
struct TempFile {
  std::string path;
  int fd = -1;
};
Result<TempFile> createTemp(std::string_view dir, std::string_view prefix, std::string_view suffix);

// The current folder; empty when it cannot be determined.
std::string currentDir();

// ---- paths (lexical, Unix separators) ----------------------------------------

// filepath.Clean: one separator between elements, no "." elements, ".."
// resolved where possible; "." for an empty result.
std::string cleanPath(std::string_view path);
// filepath.Join of two elements: an empty element is left out, the result
// cleaned.
std::string joinPath(std::string_view a, std::string_view b);
// The folder part of a path: "." when it has none, "/" for a path right
// below the root; trailing separators of the folder part dropped.
std::string parentDir(std::string_view path);
// Lexically cleaned absolute form of path against the current folder.
// Error: "getwd: <cause>".
Result<std::string> absolutePath(std::string_view path);

// ---- standard output ---------------------------------------------------------

// Flushes text already written to out; a stream that failed at any point
// gives "写入标准输出失败", so a full disk or a closed pipe is an error rather
// than a silently empty result.
Status flushOutput(std::ostream& out);

// ---- the user's configuration folder ------------------------------------------

// An environment variable's value, nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The user's configuration folder as Go's os.UserConfigDir gives it on os
// ("darwin", "windows", anything else a Unix): AppData on Windows,
// $HOME/Library/Application Support on macOS, else $XDG_CONFIG_HOME or
// $HOME/.config. nullopt when it cannot be told: the variable it needs is
// empty, or XDG_CONFIG_HOME is relative (it would depend on the working
// folder).
std::optional<std::string> userConfigDir(const EnvLookup& env, std::string_view os);

}  // namespace zururirodo::sys
