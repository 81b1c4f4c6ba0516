// A `fetch --batch` run's standard output: the wire responses read for a
// batch of three requests. Either exactly three results or a protocol error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clifetch/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace detail = zururirodo::clifetch::detail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto responses = detail::readBatchResponses(text, 3);
  if (responses) {
    if (responses->size() != 3) std::abort();
    const zururirodo::clifetch::BatchRequest request{"get", "/api/x", "", {}, ""};
    for (const auto& wire : *responses) {
      auto result = detail::batchWireToResult(request, wire);
      if (!wire.ok && !result.Err) std::abort();
    }
  }
  (void)detail::decodeBatchWire(text);
  return 0;
}
