#pragma once
// Small word helpers shared by every stage of the template normalizer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zururirodo::metrictemplate {

// Comparison key for tolerant word matching: lower-cased, trimmed, every
// Unicode blank and each of ( ) - / : [ \ ] _ 【 】 （ ） ： removed.
std::string normalizeKey(std::string_view text);

// Cuts text at each of separators; pieces trimmed, empty ones dropped.
std::vector<std::string> splitAt(std::string_view text, std::u32string_view separators);
// splitAt , / > \ › 、 ，
std::vector<std::string> splitList(std::string_view text);

// 1 y yes true 是 / 0 n no false 否 (by comparison key); nullopt otherwise.
std::optional<bool> parseBoolLike(std::string_view text);

// Trimmed decimal integer with an optional sign; nullopt otherwise.
std::optional<std::int64_t> parseIntLike(std::string_view text);

}  // namespace zururirodo::metrictemplate
