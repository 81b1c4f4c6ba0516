#pragma once
// Derived-metric configuration: category and kind words, the defaults of each
// kind and the 衍生配置JSON built from the plain columns. Row validation uses
// the range reader to hold a recent-window row to the words the builder
// understands.
#include <cstdint>
#include <string>
#include <string_view>

namespace zururirodo::metrictemplate {

// A recent window such as 最近7天 or Last 2 Weeks: its granularity ("DAY",
// "WEEK", ...) and the offsets [Start, End] = [N-1, 0].
struct recentRange {
  std::string Granularity;
  std::int64_t Start = 0;
  std::int64_t End = 0;
  bool Recognized = false;
};

recentRange parseRecentRange(std::string_view text);

}  // namespace zururirodo::metrictemplate
