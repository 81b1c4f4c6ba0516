// Test-only stand-in for the derived-configuration stage, so row validation
// links and runs on its own. It knows just the ranges the validation tests
// use.
#include "metrictemplate/internal/derived_config.h"

namespace zururirodo::metrictemplate {

recentRange parseRecentRange(std::string_view text) {
  if (text == "最近7天") return {"DAY", 6, 0, true};
  if (text == "近30天") return {"DAY", 29, 0, true};
  return {};
}

}  // namespace zururirodo::metrictemplate
