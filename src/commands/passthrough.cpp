/*
 * Passes a request body through one normalizer and two validators in turn. The first failure ends
 * the chain and its error goes back unchanged, so the composite reference check runs only once the
 * field check has passed.
 */
#include "commands/internal/passthrough.h"

#include "commands/internal/metric_refs.h"

namespace zururirodo::commands {

Result<std::string> checkPassthroughBody(apiClient& client, std::string_view method,
                                         std::string_view path, std::string body) {
  auto normalized = normalizeFetchMetricBody(client, method, path, body);
  if (!normalized) return std::unexpected(normalized.error());
  // The later checks see the body that will be sent.
  if (auto ok = validateFetchMetricDefinitionFields(client, method, path, *normalized); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = validateCompositeMetricReferenceTypes(client, method, path, *normalized); !ok) {
    return std::unexpected(ok.error());
  }
  return normalized;
}

}  // namespace zururirodo::commands
