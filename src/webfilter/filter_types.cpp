/*
 * Holds the constant tables of filter types and the helpers that search them, plus one reader that
 * turns a JSON value into text. Lookups are linear scans over exact, upper-case names, so callers
 * trim and upper-case first. The expected order is alias, then negation, then validity check: the
 * negation table knows no aliases. Returned views point at string literals and stay usable for the
 * whole run.
 */
#include "webfilter/filter_types.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "jsonx/jsonx.h"

namespace zururirodo::webfilter {

namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 31> kValidFilterTypes = {
    "BT",
    "GT",
    "GE",
    "LT",
    "LE",
    "EQ",
    "NE",
    "IN",
    "NI",
    "CUSTOM",
    "SPARK_EXPR",
    "DATE_EXPR",
    "STARTSWITH",
    "NOT_STARTSWITH",
    "ENDSWITH",
    "NOT_ENDSWITH",
    "CONTAINS",
    "NOT_CONTAINS",
    "IS_NULL",
    "NOT_NULL",
    "OPEN_BT_OPEN",
    "OPEN_BT_CLOSE",
    "CLOSE_BT_OPEN",
    "CUSTOM_EXPR_FROM_VALUE",
    "IN_USER_PROPERTIES",
    "IN_GLOBAL_PARAMS",
    "STARTSWITH_USER_PROPERTIES",
    "STARTSWITH_GLOBAL_PARAMS",
    "DATE_N_RANGE",
    "DATE_XTD_RANGE",
    "DATE_PARAM_RANGE",
};

using Pair = std::pair<std::string_view, std::string_view>;

// The logical complement (GT -> LE), not the mirrored comparison (GT -> LT):
// "not (x > v)" is "x <= v".
constexpr std::array<Pair, 16> kFilterTypeNegations = {{
    {"GT", "LE"},
    {"GE", "LT"},
    {"LT", "GE"},
    {"LE", "GT"},
    {"EQ", "NE"},
    {"NE", "EQ"},
    {"IN", "NI"},
    {"NI", "IN"},
    {"STARTSWITH", "NOT_STARTSWITH"},
    {"NOT_STARTSWITH", "STARTSWITH"},
    {"ENDSWITH", "NOT_ENDSWITH"},
    {"NOT_ENDSWITH", "ENDSWITH"},
    {"CONTAINS", "NOT_CONTAINS"},
    {"NOT_CONTAINS", "CONTAINS"},
    {"IS_NULL", "NOT_NULL"},
    {"NOT_NULL", "IS_NULL"},
}};

// Each target is itself a valid type, so one lookup is enough and no chain has to be followed.
constexpr std::array<Pair, 4> kFilterTypeAliases = {{
    {"EMPTY", "IS_NULL"},
    {"NOT_EMPTY", "NOT_NULL"},
    {"LIKE", "CONTAINS"},
    {"NOT_LIKE", "NOT_CONTAINS"},
}};

constexpr std::array<std::string_view, 6> kFreeFormValueTypes = {
    "CUSTOM", "SPARK_EXPR", "DATE_EXPR", "DATE_N_RANGE", "DATE_XTD_RANGE", "DATE_PARAM_RANGE",
};

// Returns nullopt rather than the key when nothing matches, so callers can tell "no entry" from a
// result.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Pair, N>& table, std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> validFilterTypes() { return kValidFilterTypes; }

bool isValidFilterType(std::string_view t) {
  return std::ranges::find(kValidFilterTypes, t) != kValidFilterTypes.end();
}

// Range and expression types such as BT or CUSTOM have no entry and give nullopt.
std::optional<std::string_view> filterTypeNegation(std::string_view t) {
  return lookup(kFilterTypeNegations, t);
}

std::optional<std::string_view> filterTypeAlias(std::string_view t) {
  return lookup(kFilterTypeAliases, t);
}

// Also true for IS_NULL, NOT_NULL and unknown names; the caller has to deal with those before
// asking.
bool filterTypeRequiresValue(std::string_view t) {
  return std::ranges::find(kFreeFormValueTypes, t) == kFreeFormValueTypes.end();
}

std::string stringValue(const json* value) {
  if (value == nullptr || value->is_null()) return "";
  if (value->is_string()) return value->get_ref<const std::string&>();
  return jsonx::goText(*value);
}

}  // namespace zururirodo::webfilter
