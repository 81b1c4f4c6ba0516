#pragma once
// Checks on bodies that `fetch` passes through to the platform. Metric
// definition bodies sent to metric endpoints get the same local checks as
// `create`/`edit`; the body returned is the one to send.
#include <string>
#include <string_view>

#include "base/error.h"
#include "commands/internal/api_client.h"

namespace zururirodo::commands {

// Runs, in order, the filter normalization, the definition field checks and
// the composite reference check on a POST to a metric definition path; the
// first failure ends the run and nothing may be sent. Other requests come
// back untouched.
Result<std::string> checkPassthroughBody(apiClient& client, std::string_view method,
                                         std::string_view path, std::string body);

}  // namespace zururirodo::commands
