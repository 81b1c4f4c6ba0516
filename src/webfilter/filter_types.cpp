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

constexpr std::array<Pair, 4> kFilterTypeAliases = {{
    {"EMPTY", "IS_NULL"},
    {"NOT_EMPTY", "NOT_NULL"},
    {"LIKE", "CONTAINS"},
    {"NOT_LIKE", "NOT_CONTAINS"},
}};

constexpr std::array<std::string_view, 6> kFreeFormValueTypes = {
    "CUSTOM", "SPARK_EXPR", "DATE_EXPR", "DATE_N_RANGE", "DATE_XTD_RANGE", "DATE_PARAM_RANGE",
};

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Pair, N>& table, std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return std::nullopt;
}

std::string scalarText(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "<nil>";
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return jsonx::numberText(v, /*goStyle=*/true);
    case json::value_t::string:
      return v.get_ref<const std::string&>();
    case json::value_t::binary: {
      std::string out = "[";
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out += ' ';
        first = false;
        out += std::to_string(static_cast<unsigned>(b));
      }
      return out + "]";
    }
    default:
      return "";
  }
}

// Lists as [a b], objects as map[k:v] with keys in byte order, nested null
// as <nil>: the familiar default form. Built with an explicit stack so a
// deeply nested value cannot exhaust the call stack.
std::string compositeText(const json& root) {
  struct Frame {
    const json* v;
    json::const_iterator it;
    bool first;
  };
  std::string out;
  std::vector<Frame> stack;
  auto open = [&](const json& v) {
    if (v.is_array() || v.is_object()) {
      out += v.is_array() ? "[" : "map[";
      stack.push_back(Frame{&v, v.cbegin(), true});
    } else {
      out += scalarText(v);
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.v->cend()) {
      out += ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ' ';
    f.first = false;
    if (f.v->is_object()) {
      out += f.it.key();
      out += ':';
    }
    const json& child = *f.it;
    ++f.it;  // before open(): pushing may move the frame
    open(child);
  }
  return out;
}

}  // namespace

std::span<const std::string_view> validFilterTypes() { return kValidFilterTypes; }

bool isValidFilterType(std::string_view t) {
  return std::ranges::find(kValidFilterTypes, t) != kValidFilterTypes.end();
}

std::optional<std::string_view> filterTypeNegation(std::string_view t) {
  return lookup(kFilterTypeNegations, t);
}

std::optional<std::string_view> filterTypeAlias(std::string_view t) {
  return lookup(kFilterTypeAliases, t);
}

bool filterTypeRequiresValue(std::string_view t) {
  return std::ranges::find(kFreeFormValueTypes, t) == kFreeFormValueTypes.end();
}

std::string stringValue(const json* value) {
  if (value == nullptr || value->is_null()) return "";
  if (value->is_string()) return value->get_ref<const std::string&>();
  return compositeText(*value);
}

}  // namespace zururirodo::webfilter
