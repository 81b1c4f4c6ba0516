/*
 * Pins the exact text the writer produces for strings, numbers, containers and refused values. The
 * same documents go through write, which reports an error, and through compact and pretty, which
 * return only text and fall back to null. Plain json shows sorted keys and ordered_json shows
 * insertion order; indentation is compared line by line.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jsonx/jsonx.h"

namespace zururirodo::jsonx {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct StringCase {
  // The label shown on failure, needed because several inputs are not printable or not valid
  // UTF-8.
  const char* name;
  std::string in;
  std::string want;  // the JSON text, quotes included
};

TEST(WriterTest, EscapesStrings) {
  const std::vector<StringCase> cases = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t", R"("\n\r\t")"},
      {"backspace and form feed as \\u", "\b\f", R"("\u0008\u000c")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html characters", "<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"slash and DEL stay", "a/b\x7f", "\"a/b\x7f\""},
      {"chinese stays literal", "指标平台", "\"指标平台\""},
      {"other non-ASCII stays", "é€😀", "\"é€😀\""},
      {"literal U+FFFD stays", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"invalid byte", "a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"cut sequence: one U+FFFD per byte", "\xE4\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut sequence before ASCII", "\xE4\xB8x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},
      {"overlong encoding", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"encoded surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"lone continuation byte", "\x80", "\"\xEF\xBF\xBD\""},
      {"near U+2028 but not it", "\xE2\x80\xA7", "\"\xE2\x80\xA7\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteString(c.in), c.want) << c.name;
    // The same text must come out when the string travels through the whole writer as a json
    // value, so the two paths cannot drift apart.
    EXPECT_EQ(compact(json(c.in)), c.want) << c.name;
  }
}

TEST(WriterTest, EscapesKeysLikeValues) {
  // A list of pairs that start with a string becomes an object in nlohmann::json, so this is one
  // member and not an array.
  json v = {{"<k>\xff", 1}};
  EXPECT_EQ(compact(v), "{\"\\u003ck\\u003e\xEF\xBF\xBD\":1}");
}

struct NumberCase {
  json value;
  std::string want;
};

TEST(WriterTest, WritesNumbers) {
  // Integers and doubles take different routes: 9007199254740993.0 is already rounded to ...992 as
  // a double, while the same number as int64 keeps its last digit. The limits for the exponent are
  // shown from both sides, 1e20 against 1e21 and 0.000001 against 1e-7.
  const std::vector<NumberCase> cases = {
      {3, "3"},
      {3.0, "3"},
      {-7, "-7"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {123.456, "123.456"},
      {1000000.0, "1000000"},
      {1e15, "1000000000000000"},
      {1.7341632e12, "1734163200000"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {9007199254740993.0, "9007199254740992"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {0.000123, "0.000123"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {1.2345e-100, "1.2345e-100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::uint64_t{12345678901234567890u}, "12345678901234567890"},
      {std::int64_t{9007199254740993}, "9007199254740993"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.value), c.want) << c.want;
  }
}

TEST(WriterTest, RefusesNaNAndInfinity) {
  const std::vector<std::pair<double, std::string>> cases = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& [v, msg] : cases) {
    // The bad number sits inside an array inside an object, so its error has to travel up through
    // two containers.
    json doc = {{"a", {1, v}}};
    auto out = write(doc, true);
    ASSERT_FALSE(out.has_value()) << msg;
    EXPECT_EQ(out.error().message(), msg);
    // These two have no way to report an error, so the whole document becomes null, not just the
    // bad element.
    EXPECT_EQ(compact(doc), "null");
    EXPECT_EQ(pretty(doc), "null");
  }
}

TEST(WriterTest, SortsKeysByBytes) {
  // Byte order puts the empty key first, then B (0x42), _ (0x5F), a, aa, b and last the Chinese
  // key, whose first byte is 0xE4.
  json v = {{"b", 1}, {"a", 2}, {"B", 3}, {"_", 4}, {"中", 5}, {"aa", 6}, {"", 7}};
  EXPECT_EQ(compact(v), R"({"":7,"B":3,"_":4,"a":2,"aa":6,"b":1,"中":5})");
}

TEST(WriterTest, KeepsInsertionOrderOfOrderedJSON) {
  ordered_json v;
  // The keys are inserted out of alphabetical order at both levels, which makes any sorting
  // visible.
  v["schemaVersion"] = "1.1";
  v["zeta"] = ordered_json::object();
  v["zeta"]["b"] = 1;
  v["zeta"]["a"] = 2;
  v["alpha"] = ordered_json::array({3, 1});
  EXPECT_EQ(write(v).value(), R"({"schemaVersion":"1.1","zeta":{"b":1,"a":2},"alpha":[3,1]})");
  EXPECT_EQ(pretty(v),
            "{\n"
            "  \"schemaVersion\": \"1.1\",\n"
            "  \"zeta\": {\n"
            "    \"b\": 1,\n"
            "    \"a\": 2\n"
            "  },\n"
            "  \"alpha\": [\n"
            "    3,\n"
            "    1\n"
            "  ]\n"
            "}");
}

TEST(WriterTest, IndentsNestedValuesAndKeepsEmptyContainersOnOneLine) {
  // The two-space indent grows with each level, except that empty arrays and objects stay on one
  // line, even as the only element of another array.
  json v = json::parse(R"({"b":{"c":[1,{"d":null,"e":[]}],"f":{}},"a":"x","g":[[]],"h":true})");
  EXPECT_EQ(pretty(v),
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"b\": {\n"
            "    \"c\": [\n"
            "      1,\n"
            "      {\n"
            "        \"d\": null,\n"
            "        \"e\": []\n"
            "      }\n"
            "    ],\n"
            "    \"f\": {}\n"
            "  },\n"
            "  \"g\": [\n"
            "    []\n"
            "  ],\n"
            "  \"h\": true\n"
            "}");
  EXPECT_EQ(compact(v), R"({"a":"x","b":{"c":[1,{"d":null,"e":[]}],"f":{}},"g":[[]],"h":true})");
}

TEST(WriterTest, WritesScalarsAtTopLevel) {
  EXPECT_EQ(pretty(json()), "null");
  EXPECT_EQ(pretty(json("x")), "\"x\"");
  // A top-level value ends without a line break, also in the indented form.
  EXPECT_EQ(pretty(json::object()), "{}");
  EXPECT_EQ(pretty(json::array()), "[]");
  EXPECT_EQ(compact(json(false)), "false");
}

json nestedArrays(int depth) {
  json v = json::array();
  // Counting starts at 1 because the innermost empty array is already one level: depth 3 gives
  // [[[]]].
  for (int i = 1; i < depth; ++i) v = json::array({std::move(v)});
  return v;
}

TEST(WriterTest, RefusesNestingBeyondTheLimit) {
  // Exactly at the limit writing still works; only the start of the indented text is checked,
  // enough to see the first line break and indent.
  json ok = nestedArrays(kMaxDepth);
  auto text = write(ok, true);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(text->substr(0, 3), "[\n ");

  json deep = nestedArrays(kMaxDepth + 1);
  auto err = write(deep);
  ASSERT_FALSE(err.has_value());
  // The number in the message is spelled out here while the depth built follows kMaxDepth, so
  // changing the limit means changing this text too.
  EXPECT_EQ(err.error().message(), "json: nesting deeper than 512 levels");

  ordered_json deepObject = ordered_json::object();
  // The object starts at one level and is wrapped kMaxDepth times, which makes it one level too
  // deep.
  for (int i = 0; i < kMaxDepth; ++i) deepObject = ordered_json{{"a", std::move(deepObject)}};
  EXPECT_FALSE(write(deepObject).has_value());
}

TEST(WriterTest, RefusesBinaryValues) {
  // nlohmann::json can hold binary data, but JSON has no form for it, so the writer refuses it by
  // name.
  json v = json::binary({1, 2, 3});
  auto out = write(v);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "json: unsupported type: binary");
}

}  // namespace
}  // namespace zururirodo::jsonx
