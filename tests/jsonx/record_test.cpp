// Records read leniently from the members of an object text, value ends in
// a stream of values, and Go's %v form of decoded values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jsonx/jsonx.h"

namespace zururirodo::jsonx {
namespace {

TEST(ObjectMembers, KeysAsWrittenInTextOrderWithRawValues) {
  auto m = objectMembers("\xEF\xBB\xBF { \"b\" : [1, \"]\"] , \"\\u0061\":{\"x\":\"}\"},\"B\":null }");
  // error() may be used only if the outer result failed; the condition guards the case where
  // reading succeeded but gave no object.
  ASSERT_TRUE(m && m->has_value()) << (m ? "" : m.error().message());
  const auto& members = **m;
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[0].raw, "[1, \"]\"]");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[1].raw, "{\"x\":\"}\"}");
  EXPECT_EQ(members[2].key, "B");
  // keyIs ignores case, although the stored key keeps its capital B.
  EXPECT_TRUE(keyIs(members[2], "b"));

  auto null = objectMembers(" null ");
  // null succeeds with no member list at all, whereas an array or a bool is an error.
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->has_value());
  struct Case {
    const char* text;
    const char* error;
  };
  const Case bad[] = {
      {"[1]", "json: cannot unmarshal array into an object"},
      {"true", "json: cannot unmarshal bool into an object"},
      {"{\"a\":1", "unexpected end of JSON input"},
  };
  for (const Case& c : bad) {
    auto r = objectMembers(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(FieldDecoders, KindsNullAndFieldNames) {
  auto members = objectMembers(
      R"({"s":"x","n":null,"i":12,"f":1.5,"big":99999999999999999999,"b":false,"l":["a",null]})");
  ASSERT_TRUE(members && members->has_value());
  // Members are picked by position below, so adding one to the text above shifts the indexes: s is
  // 0, n is 1, i is 2, f is 3, big is 4, b is 5 and l is 6.
  const auto& m = **members;
  std::string s = "old";
  EXPECT_TRUE(decodeString(m[0], s));
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(decodeString(m[1], s));  // null leaves it
  EXPECT_EQ(s, "x");
  std::int64_t i = 0;
  EXPECT_TRUE(decodeInt(m[2], i));
  EXPECT_EQ(i, 12);
  EXPECT_EQ(decodeInt(m[3], i).error().message(),
            "json: cannot unmarshal number into field f of type int");
  // A whole number too large for int64 is quoted in the message, unlike the 1.5 above.
  EXPECT_EQ(decodeInt(m[4], i).error().message(),
            "json: cannot unmarshal number 99999999999999999999 into field big of type int");
  // The optional third argument replaces the key in the message: the member is called i, but the
  // error says Name.
  EXPECT_EQ(decodeString(m[2], s, "Name").error().message(),
            "json: cannot unmarshal number into field Name of type string");
  bool b = true;
  EXPECT_TRUE(decodeBool(m[5], b));
  EXPECT_FALSE(b);
  std::vector<std::string> list = {"old"};
  EXPECT_TRUE(decodeStringList(m[6], list));
  // The old content is replaced, not extended, and a null element becomes an empty string.
  EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(decodeStringList(m[1], list));  // null empties a list
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(decodeStringList(m[0], list, "ids").error().message(),
            "json: cannot unmarshal string into field ids of type []string");
}

TEST(ValueEnd, OneValueOfAStream) {
  struct Case {
    const char* text;
    std::size_t pos;
    std::size_t end;  // npos: no complete value
  };
  const std::size_t none = std::string_view::npos;
  // Ends are counted from the start of the text, not from pos. The first object fills offsets 0 to
  // 8, so its end is 9; starting at 9, the blank is skipped and the second object ends at 17. A
  // value may touch the next one, as in true{, but a literal or object that is cut short has no
  // end.
  const Case cases[] = {
      {R"({"a":"}"} {"b":2})", 0, 9},
      {R"({"a":"}"} {"b":2})", 9, 17},
      {"  12 ", 0, 4},
      {"true{", 0, 4},
      {R"({"a":)", 0, none},
      {"tru x", 0, none},
      {"   ", 0, none},
      {"", 0, none},
  };
  for (const Case& c : cases) EXPECT_EQ(valueEnd(c.text, c.pos), c.end) << c.text;
}

TEST(GoText, DefaultFormOfDecodedValues) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Strings appear without quotes, list elements are parted by blanks, and map keys come out
  // sorted: b is written first in the input but a leads the result.
  const Case cases[] = {
      {"null", "<nil>"},
      {"true", "true"},
      {"12", "12"},
      {"1000000", "1e+06"},
      {"0.00001", "1e-05"},
      {R"(" x ")", " x "},
      {R"([1,"a",null,[]])", "[1 a <nil> []]"},
      {R"({"b":{"c":1},"a":[true]})", "map[a:[true] b:map[c:1]]"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(goText(*v), c.want) << c.json;
  }
  // Deep values do not recurse.
  std::string deep(400, '[');
  // 400 levels stay below the reader's nesting limit. With nothing but nested empty lists the %v
  // form equals the JSON text, so the input doubles as the expected output.
  deep += std::string(400, ']');
  auto v = parse(deep);
  ASSERT_TRUE(v);
  EXPECT_EQ(goText(*v), deep);
}

}  // namespace
}  // namespace zururirodo::jsonx
