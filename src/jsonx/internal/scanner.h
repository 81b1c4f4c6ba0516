#pragma once
// A byte-at-a-time JSON syntax checker in the manner of Go's encoding/json
// scanner. nlohmann's parser builds the values; this one explains why a text
// is not JSON (in Go's words), finds where one value of a sequence ends, and
// enforces the nesting limit without recursion.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zururirodo::jsonx::detail {

struct ScanError {
  std::size_t offset = 0;
  std::string message;
};

// Scans one JSON value starting at pos (leading white space allowed). On
// success returns nothing and sets *end just past the value.
std::optional<ScanError> scanValue(std::string_view text, std::size_t pos, std::size_t* end);

// Length of a UTF-8 byte order mark at the start of text (0 or 3). Like
// nlohmann's parser, the readers pass over one (RFC 8259 allows it).
std::size_t skipByteOrderMark(std::string_view text);

// Checks that text holds exactly one JSON value (white space around it).
std::optional<ScanError> checkValid(std::string_view text);

}  // namespace zururirodo::jsonx::detail
