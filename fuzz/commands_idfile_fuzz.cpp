// The batch ID file ({"ids":[...]}), read with its own scanner over the raw
// text: no crash on any bytes, and every accepted file is valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/internal/batch.h"
#include "jsonx/jsonx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ids = zururirodo::commands::decodeMetricBatchInput(text);
  if (ids && !zururirodo::jsonx::parse(text)) std::abort();
  return 0;
}
