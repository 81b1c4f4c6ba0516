// The filter normalizer on arbitrary JSON: no crash at any depth, and a tree
// that normalizes passes validation and normalizes again to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jsonx/jsonx.h"
#include "webfilter/webfilter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace webfilter = zururirodo::webfilter;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = zururirodo::jsonx::parse(text);
  if (!parsed) return 0;
  (void)webfilter::Validate(*parsed);
  (void)webfilter::ConditionFieldIDs(*parsed);

  nlohmann::json tree = *parsed;
  if (webfilter::Normalize(tree)) {
    if (!webfilter::Validate(tree)) std::abort();
    nlohmann::json again = tree;
    if (!webfilter::Normalize(again) || again != tree) std::abort();
  }

  // A definition filter with its metadata source: an input {"filter":...,
  // "fields":...} exercises the lookup of field metadata.
  if (parsed->is_object() && parsed->contains("filter")) {
    nlohmann::json filter = (*parsed)["filter"];
    const nlohmann::json fields = parsed->value("fields", nlohmann::json::array());
    (void)webfilter::NormalizeDefinition(filter, fields);
  }
  nlohmann::json definition = *parsed;
  (void)webfilter::NormalizeDefinition(definition);
  (void)webfilter::ParseAndValidate(text);
  return 0;
}
