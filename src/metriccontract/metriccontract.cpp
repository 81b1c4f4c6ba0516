/*
 * Checks metric names one decoded character at a time, supplies length limits and turns a business
 * attribute into ordered JSON.
 */
#include "metriccontract/metriccontract.h"

#include "base/text.h"

namespace zururirodo::metriccontract {

namespace {

template <class Pred>
bool allRunes(std::string_view s, Pred pred) {
  // The step is the byte length that decodeRune reports, so a CJK ideograph moves i by three. The
  // first refused character ends the scan.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 0;
    const char32_t r = text::decodeRune(s, i, &n);
    // An invalid byte decodes as U+FFFD, which no rule admits.
    if (!pred(r)) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::size_t UTF16Length(std::string_view s) { return text::utf16Len(s); }

bool isASCIIWordRune(char32_t r) {
  return (r >= U'a' && r <= U'z') || (r >= U'A' && r <= U'Z') || (r >= U'0' && r <= U'9') ||
         r == U'_';
}

bool IsMetricName(std::string_view s) {
  return allRunes(s, [](char32_t r) { return isASCIIWordRune(r) || (r >= 0x4E00 && r <= 0x9FA5); });
}

bool IsEngName(std::string_view s) { return allRunes(s, isASCIIWordRune); }

std::size_t BizAttrMaxLength(std::string_view valueType) {
  // Case and outer blanks do not matter: " text " becomes TEXT and gives 50.
  const std::string t = text::toUpper(text::trimSpace(valueType));
  if (t == "TEXT") return BizAttrTextMaxLength;
  if (t == "TEXT_AREA") return BizAttrTextAreaMaxLength;
  return 0;
}

nlohmann::ordered_json BizAttrConfig::toJSON() const {
  // Starting from an explicit object makes an attribute with nothing set come out as {} and not as
  // null.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) out[key] = v;
  };
  auto any = [&](const char* key, const nlohmann::json& v) {
    // Only the outer members keep the order written here. Objects nested in the value arrive from
    // a plain json, already sorted by key.
    if (!v.is_null()) out[key] = nlohmann::ordered_json(v);
  };
  text("id", ID);
  text("name", Name);
  text("description", Description);
  text("valueType", ValueType);
  any("defaultValue", DefaultValue);
  any("optionValue", OptionValue);
  if (Required) out["required"] = true;
  if (Enabled) out["enabled"] = true;
  return out;
}

}  // namespace zururirodo::metriccontract
