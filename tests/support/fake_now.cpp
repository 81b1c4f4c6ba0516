/*
 * Turns the text of a fixed clock into a time point, or into one error message for every kind of
 * bad input. The layout is checked first, by length, separators and digits; the calendar check is
 * then left to mktime.
 */
#include "support/fake_now.h"

#include <fmt/format.h>

#include <ctime>

#include "base/text.h"

namespace zrtest {

using zururirodo::fail;
namespace text = zururirodo::text;

zururirodo::Result<std::chrono::system_clock::time_point> parseFakeNow(std::string_view value) {
  auto bad = [&] {
    return fail(fmt::format(
        "ZURURIRODO_FAKE_NOW 格式无效: {}（应为 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）",
        text::quote(value)));
  };
  auto digits = [&](std::size_t pos, std::size_t n, int* out) {
    if (pos + n > value.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (value[i] < '0' || value[i] > '9') return false;
      v = v * 10 + (value[i] - '0');
    }
    *out = v;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length is settled first, so the fixed positions read below exist. A bare date leaves the
  // time at midnight.
  if (value.size() != 10 && value.size() != 19) return bad();
  if (!digits(0, 4, &year) || value[4] != '-' || !digits(5, 2, &month) || value[7] != '-' ||
      !digits(8, 2, &day)) {
    return bad();
  }
  if (value.size() == 19) {
    if (value[10] != 'T' || !digits(11, 2, &hour) || value[13] != ':' ||
        !digits(14, 2, &minute) || value[16] != ':' || !digits(17, 2, &second)) {
      return bad();
    }
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies.
  tm.tm_isdst = -1;
  // mktime rewrites its argument, so it gets a copy and tm keeps the input for comparison. Hour
  // 24, for example, comes back as 0 and is rejected.
  std::tm check = tm;
  std::time_t t = std::mktime(&check);
  // mktime normalises 2024-02-30 into March: a changed date means invalid.
  if (t == static_cast<std::time_t>(-1) || check.tm_year != tm.tm_year ||
      check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday || check.tm_hour != tm.tm_hour ||
      check.tm_min != tm.tm_min || check.tm_sec != tm.tm_sec) {
    return bad();
  }
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace zrtest
