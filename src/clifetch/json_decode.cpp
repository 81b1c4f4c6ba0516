// The structured API error, decoded with the lenient record rules the
// sibling's JSON is read by (jsonx): raw fields keep the text as written.
#include "clifetch/internal.h"
#include "jsonx/jsonx.h"

namespace zururirodo::clifetch::detail {

Result<APIError> decodeAPIError(std::string_view text) {
  auto members = objectMembers(text);
  if (!members) return std::unexpected(members.error());
  APIError api;
  if (!*members) return api;
  for (const auto& m : **members) {
    Status st;
    if (keyIs(m, "statusCode")) {
      st = decodeInt(m, api.StatusCode);
    } else if (keyIs(m, "status")) {
      st = decodeString(m, api.Status);
    } else if (keyIs(m, "businessStatus")) {
      st = decodeInt(m, api.BusinessStatus);
    } else if (keyIs(m, "message")) {
      st = decodeString(m, api.Message);
    } else if (keyIs(m, "method")) {
      st = decodeString(m, api.Method);
    } else if (keyIs(m, "path")) {
      st = decodeString(m, api.Path);
    } else if (keyIs(m, "details")) {
      api.Details = std::string(m.raw);
    } else if (keyIs(m, "source")) {
      st = decodeString(m, api.Source);
    }
    if (!st) return std::unexpected(st.error());
  }
  return api;
}

}  // namespace zururirodo::clifetch::detail
