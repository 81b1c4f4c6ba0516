#pragma once
// Pieces shared by the jsonx sources; not for use outside the package.
#include <cstdint>
#include <string>
#include <string_view>

namespace zururirodo::jsonx::detail {

// Appends v in the JSON form (finite values) or NaN/+Inf/-Inf.
void appendNumberJSON(std::string& out, double v);
// Appends v in the %v form.
void appendNumberG(std::string& out, double v);
// Appends s as a JSON string literal with the writer's escaping.
void appendQuoted(std::string& out, std::string_view s);

// Appends an integer digit for digit.
void appendInteger(std::string& out, std::int64_t v);
void appendInteger(std::string& out, std::uint64_t v);
// Appends a line feed and two blanks per level (depth <= kMaxDepth + 1).
void appendNewline(std::string& out, int depth);

// "json: nesting deeper than 512 levels"
std::string depthMessage();

}  // namespace zururirodo::jsonx::detail
