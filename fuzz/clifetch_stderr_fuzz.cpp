// What the sibling prints on standard error when a request fails: the
// structured error line ("VUZOZIR_API_ERROR_V1:{json}"), the usage dump and
// the message built from them. Structured lines never survive into the
// remaining text, and every failure message names the request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clifetch/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace detail = zururirodo::clifetch::detail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto extracted = detail::extractStructuredError(text);
  if (extracted.rest.size() > text.size()) std::abort();
  const std::string cleaned = detail::cleanCLIStderr(extracted.rest);
  auto err = detail::newFetchFailure("fetch", "POST", "/api/x", cleaned, extracted.api);
  if (err.message().rfind("CLI fetch 失败 (POST /api/x): ", 0) != 0) std::abort();
  if (extracted.api) {
    if (err.find<zururirodo::clifetch::APIError>() == nullptr) std::abort();
    (void)extracted.api->summaryText();
  }

  if (auto api = detail::decodeAPIError(text)) (void)api->summaryText();

  detail::ProcessResult failed;
  failed.err = std::string(text);
  failed.processError = "exit status 1";
  if (detail::runFailure("fetch", "GET", "/x", failed).message().empty()) std::abort();
  (void)detail::batchFlagUnsupported(cleaned);
  return 0;
}
