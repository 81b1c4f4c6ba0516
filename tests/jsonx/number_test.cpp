/*
 * Pins down how doubles and JSON numbers become text in two styles, a JSON one and a %v one, using
 * tables of value and expected string. A separate round trip through strtod checks that neither
 * style loses precision, and the last test covers numberText, which picks the style by a flag.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jsonx/jsonx.h"

namespace zururirodo::jsonx {
namespace {

using nlohmann::json;

struct Case {
  double v;
  std::string want;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// The %v form: exponent from 1e-5 down and from 1e6 up, two exponent digits.
TEST(NumberTest, FormatNumberGMatchesGoDefaultForm) {
  // The rows sit on both sides of the switch: 999999 stays plain and 1000000 becomes 1e+06.
  // Negative zero needs a text check because -0.0 == 0 holds for doubles.
  const std::vector<Case> cases = {
      {12, "12"},
      {1.5, "1.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000012345, "1.2345e-05"},
      {123456, "123456"},
      {123456.7, "123456.7"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {1.7341632e12, "1.7341632e+12"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {1.5e-300, "1.5e-300"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5e-5, "-2.5e-05"},
      {-42, "-42"},
      {0, "0"},
      {-0.0, "-0"},
      {5e-324, "5e-324"},
      {std::nan(""), "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumberG(c.v), c.want) << c.want;
}

// The JSON form: exponent below 1e-6 and from 1e21, no leading exponent zeros.
TEST(NumberTest, FormatNumberUsesJSONExponentRule) {
  // 1e20 is still written out with its 20 zeros, while 1e21 switches to an exponent. At the small
  // end 1e-6 is plain and 9.999e-7 is not.
  const std::vector<Case> cases = {
      {3, "3"},
      {1000000, "1000000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {9.999e-7, "9.999e-7"},
      {1.5e300, "1.5e+300"},
      {-0.0, "-0"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.v), c.want) << c.want;
}

// strtod, not std::from_chars: libc++ has no floating-point from_chars
// before LLVM 20. The test runs in the C locale.
double readBack(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops quietly at the first character it can't use, so end must reach the end of the
  // text, or trailing junk would pass.
  EXPECT_EQ(end, text.c_str() + text.size()) << text;
  return v;
}

// Shortest digits must read back to the same double, in both forms.
TEST(NumberTest, BothFormsReadBackExactly) {
  // Includes the extremes of double: the largest finite value, the smallest normal one, the
  // smallest subnormal, and 2^53 - 1.
  const std::vector<double> values = {0.1,     1.0 / 3,        2.0 / 3e-9, 123456789.123456789,
                                      6.02e23, 1.7976931348623157e308, 2.2250738585072014e-308,
                                      4.9e-324, 9007199254740991.0,    0.1 + 0.7};
  for (double v : values) {
    for (double s : {v, -v}) {
      EXPECT_EQ(readBack(formatNumber(s)), s) << formatNumber(s);
      EXPECT_EQ(readBack(formatNumberG(s)), s) << formatNumberG(s);
    }
  }
}

// jsonForm is expected when numberText gets false, goForm when it gets true.
struct TextCase {
  json number;
  std::string jsonForm;
  std::string goForm;
};

// The number kinds are signed, unsigned and floating. 12345678901234567890 exceeds the signed
// 64-bit range: the JSON form keeps its 20 digits, while the other form shows the 17 that a double
// needs. 1e6 parses as floating yet prints like the integer.
TEST(NumberTest, NumberTextForEveryNumberKind) {
  const std::vector<TextCase> cases = {
      {json::parse("3"), "3", "3"},
      {json::parse("1000000"), "1000000", "1e+06"},
      {json::parse("-123456"), "-123456", "-123456"},
      {json::parse("12345678901234567890"), "12345678901234567890", "1.2345678901234567e+19"},
      {json::parse("1.5"), "1.5", "1.5"},
      {json::parse("1e6"), "1000000", "1e+06"},
      {json::parse("1734163200000.0"), "1734163200000", "1.7341632e+12"},
      {json::parse("0.00001"), "0.00001", "1e-05"},
      {json::parse("1e-7"), "1e-7", "1e-07"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numberText(c.number, false), c.jsonForm) << c.jsonForm;
    EXPECT_EQ(numberText(c.number, true), c.goForm) << c.jsonForm;
  }
  // Anything but a number gives empty text, even a string that holds digits.
  EXPECT_EQ(numberText(json("3"), true), "");
  EXPECT_EQ(numberText(json(), false), "");
}

}  // namespace
}  // namespace zururirodo::jsonx
