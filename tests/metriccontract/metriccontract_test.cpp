// The metric contract's character and length rules.
#include "metriccontract/metriccontract.h"

#include <gtest/gtest.h>

#include <string>

#include "jsonx/jsonx.h"

namespace zururirodo::metriccontract {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  // A count of zero or less leaves the result empty.
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(UTF16Length, CountsCodeUnits) {
  struct Case {
    std::string s;
    std::size_t want;
  };
  // The count is neither bytes nor characters: 销售额 is nine bytes but 3 units, and a character
  // outside the BMP takes a surrogate pair, so a, U+20000 and b give 1 + 2 + 1 = 4.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"销售额", 3},
      {"\U0001F600", 2},    // outside the BMP
      {"a\U00020000b", 4},  // CJK extension B
      {"\xEF\xBF\xBD", 1},  // U+FFFD itself
      {repeat("中", 50), 50},
  };
  for (const auto& c : cases) EXPECT_EQ(UTF16Length(c.s), c.want) << c.s;
}

TEST(CharacterRules, MetricAndEnglishNames) {
  struct Case {
    std::string s;
    bool metricName, engName;
  };
  // Metric names accept ASCII letters, digits, the underscore and U+4E00 to U+9FA5; English names
  // accept only the ASCII part. Look-alikes such as full-width letters, digits and brackets fail
  // both, and so does broken UTF-8. The empty name passes both, so a caller that requires a name
  // has to check for that itself.
  const Case cases[] = {
      {"", true, true},
      {"sales_2024", true, true},
      {"销售额_GMV", true, false},
      {"\u4E00\u9FA5", true, false},  // both ends of the range
      {"\u4DFF", false, false},       // just below
      {"\u9FA6", false, false},       // just above
      {"\U00020000", false, false},   // CJK outside the BMP
      {"a b", false, false},
      {"a-b", false, false},
      {"a.b", false, false},
      {"é", false, false},
      {"ＡＢＣ", false, false},  // full-width letters are not ASCII
      {"１２", false, false},
      {"销售额（元）", false, false},
      {"\xE4\xB8", false, false},  // truncated UTF-8
      {"a\xFF", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMetricName(c.s), c.metricName) << c.s;
    EXPECT_EQ(IsEngName(c.s), c.engName) << c.s;
  }
  for (char32_t r : {U'a', U'z', U'A', U'Z', U'0', U'9', U'_'}) EXPECT_TRUE(isASCIIWordRune(r));
  // @, [, ` and { are the direct neighbours of A, Z, a and z in ASCII, so a range that is off by
  // one would show up here.
  for (char32_t r : {U'-', U' ', U'@', U'[', U'`', U'{', char32_t(0x4E00)}) {
    EXPECT_FALSE(isASCIIWordRune(r));
  }
}

TEST(BizAttrMaxLength, ByValueType) {
  struct Case {
    std::string type;
    std::size_t want;
  };
  // Case and surrounding blanks are ignored, including the ideographic space U+3000, but the
  // underscore is required: TEXTAREA and TEXT AREA give 0 like the other types without a limit.
  const Case cases[] = {
      {"TEXT", 50},    {" text ", 50},   {"Text_Area", 200}, {"\u3000TEXT_AREA", 200},
      {"TEXTAREA", 0}, {"TEXT AREA", 0}, {"NUMBER", 0},      {"ENUM", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BizAttrMaxLength(c.type), c.want) << c.type;
}

TEST(BizAttrConfig, JSONFormLeavesEmptyFieldsOut) {
  BizAttrConfig empty;
  // Both flags are left out as well while they have their default values.
  EXPECT_EQ(*jsonx::write(empty.toJSON()), "{}");

  BizAttrConfig full;
  full.ID = "a1";
  full.Name = "负责人";
  full.Description = "d";
  full.ValueType = "ENUM";
  full.DefaultValue = "";  // an empty text is a value
  full.OptionValue = nlohmann::json::array({"x", "y"});
  full.Required = true;
  full.Enabled = true;
  // The members appear in a fixed order that is not alphabetical, so toJSON must not be changed to
  // return a type that sorts its keys.
  EXPECT_EQ(*jsonx::write(full.toJSON()),
            R"({"id":"a1","name":"负责人","description":"d","valueType":"ENUM",)"
            R"("defaultValue":"","optionValue":["x","y"],"required":true,"enabled":true})");
}

}  // namespace
}  // namespace zururirodo::metriccontract
