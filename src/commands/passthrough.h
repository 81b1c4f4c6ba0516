#pragma once
// Checks on bodies that `fetch` passes through to the platform. Metric
// definition bodies sent to metric endpoints get the same local checks as
// `create`/`edit`; the body returned is the one to send.
#include <string>
#include <string_view>

#include "base/error.h"

namespace zururirodo::commands {

Result<std::string> checkPassthroughBody(std::string_view method, std::string_view path,
                                         std::string body);

}  // namespace zururirodo::commands
