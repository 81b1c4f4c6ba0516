// The JSON readers on arbitrary bytes: no crash, no undefined behaviour, and
// whatever reads back writes out in a form that reads back to the same text
// again (the writer's output is a fixed point); a Document reads the same
// texts with the same errors and writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jsonx/jsonx.h"

namespace {

void roundTrip(const nlohmann::json& value) {
  auto once = zururirodo::jsonx::write(value);
  if (!once) return;  // depth or unsupported values are reported, not written
  auto again = zururirodo::jsonx::parse(*once);
  if (!again) std::abort();
  auto twice = zururirodo::jsonx::write(*again);
  if (!twice || *twice != *once) std::abort();
  (void)zururirodo::jsonx::write(value, true);
}

void sameAsDocument(std::string_view text) {
  namespace jsonx = zururirodo::jsonx;
  auto value = jsonx::parse(text);
  auto doc = jsonx::parseDocument(text);
  if (value.has_value() != doc.has_value()) std::abort();
  if (!value) {
    if (value.error().message() != doc.error().message()) std::abort();
    return;
  }
  for (bool indent : {false, true}) {
    std::ostringstream out;
    if (!jsonx::write(out, doc->root(), indent)) std::abort();
    auto want = jsonx::write(*value, indent);
    if (!want || *want != out.str()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace jsonx = zururirodo::jsonx;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto v = jsonx::parse(text)) roundTrip(*v);
  sameAsDocument(text);
  if (auto v = jsonx::parseOrdered(text)) (void)jsonx::write(*v, true);
  (void)jsonx::parseObject(text);
  if (auto seq = jsonx::parseSequence(text)) {
    for (const auto& v : *seq) roundTrip(v);
  }
  jsonx::Decoder decoder(text);
  for (int i = 0; i < 64; ++i) {
    auto next = decoder.next();
    if (!next || !*next) break;
    if (decoder.offset() > text.size()) std::abort();
  }
  (void)jsonx::quoteString(text);
  return 0;
}
