#include "commands/passthrough.h"

namespace zururirodo::commands {

Result<std::string> checkPassthroughBody(std::string_view, std::string_view, std::string body) {
  return body;
}

}  // namespace zururirodo::commands
