#pragma once
// The fixed clock of the test build of zururirodo: ZURURIRODO_FAKE_NOW holds
// a local time, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS. Test code only; the
// shipped binary has no clock override.
#include <chrono>
#include <string_view>

#include "base/error.h"

namespace zrtest {

// The value read as local time (TZ). Invalid dates and any other form are
// "ZURURIRODO_FAKE_NOW 格式无效: %q（应为 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）".
zururirodo::Result<std::chrono::system_clock::time_point> parseFakeNow(std::string_view value);

}  // namespace zrtest
