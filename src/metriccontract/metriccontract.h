#pragma once
// The metric contract: the character and length rules the platform's web form
// applies to a metric definition. Shared by the request-body checks and the
// template's row validation so both hold a metric to the same rules.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zururirodo::metriccontract {

// Limits in UTF-16 code units, as the platform counts them.
inline constexpr std::size_t MetricNameMaxLength = 50;
inline constexpr std::size_t MetricEngNameMaxLength = 50;
inline constexpr std::size_t MetricDescMaxLength = 1000;
inline constexpr std::size_t BizAttrTextMaxLength = 50;
inline constexpr std::size_t BizAttrTextAreaMaxLength = 200;

// Number of UTF-16 code units (a character outside the BMP counts 2).
std::size_t UTF16Length(std::string_view s);

// A-Z, a-z, 0-9 and the underscore.
bool isASCIIWordRune(char32_t r);
// Every character is an ASCII word character or a CJK ideograph
// U+4E00..U+9FA5. The empty text passes; emptiness is checked by the caller.
bool IsMetricName(std::string_view s);
// Every character is an ASCII word character (the empty text passes).
bool IsEngName(std::string_view s);

// Length limit of a business attribute's value by its value type: 50 for
// TEXT, 200 for TEXT_AREA (after trimming and upper-casing), 0 (no limit)
// for every other type.
std::size_t BizAttrMaxLength(std::string_view valueType);

// One business attribute of the platform's metric configuration; the one
// form in which business attributes travel through the tool.
struct BizAttrConfig {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string ValueType;
  nlohmann::json DefaultValue;  // null: none
  nlohmann::json OptionValue;   // null: none
  bool Required = false;
  bool Enabled = false;

  // JSON form: keys id, name, description, valueType, defaultValue,
  // optionValue, required, enabled in that order, each left out when empty
  // (empty text, null, false).
  nlohmann::ordered_json toJSON() const;
};

}  // namespace zururirodo::metriccontract
