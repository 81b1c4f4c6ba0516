// Request bodies, --set patches, envelope checks and printing.
#include "commands/internal/body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/text.h"
#include "commands/internal/context.h"
#include "commands/fake_requester.h"
#include "commands/internal/json_util.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Tests the helpers that build JSON request bodies from command input, check the server's answer
// and print the outcome. The tests follow a mutation: typing and applying --set entries, merging,
// checking path parameters, reading values loosely, checking the envelope, printing, and last
// loading bodies from files or stdin. Most are tables whose results are compared as text through
// compact(); object keys come out sorted there, so expected JSON must list them in that order. A
// value the writer refuses fails the running test inside compact() and yields a marker text, so an
// empty result is never dereferenced.
std::string compact(const json& v) {
  auto w = jsonx::write(v);
  EXPECT_TRUE(w.has_value());
  return w ? *w : "<unwritable>";
}

// ---- --set ---------------------------------------------------------------

TEST(ParseMetricSetValue, TypesTheValue) {
  struct Case {
    std::string in;
    std::string want;  // compact JSON of the result
  };
  // Number forms are wider than JSON's own: "+5", ".5", "5." and "00012" are not valid JSON but
  // still give numbers. Input that is neither a known word, a number nor JSON falls back to a
  // string, so "[1,2" is kept as text instead of being an error. Outer blanks are dropped, but
  // blanks inside JSON quotes stay: "\" padded \"" keeps both of its spaces.
  const Case cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {" null ", "null"},
      {"\tfalse\n", "false"},
      {"True", "\"True\""},  // the words are case-sensitive
      {"NULL", "\"NULL\""},
      {"", "\"\""},
      {"   ", "\"\""},
      {"12", "12"},
      {"00012", "12"},
      {"+5", "5"},
      {"-5", "-5"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"5.", "5"},
      {"1e3", "1000"},
      {"1E+3", "1000"},
      {"2.5e-3", "0.0025"},
      {"-0", "-0"},
      {"1e-400", "0"},         // too small rounds to zero
      {"1e400", "\"1e400\""},  // beyond a double: not a number
      {"-1e400", "\"-1e400\""},
      {"1-2", "\"1-2\""},
      {"1e", "\"1e\""},
      {"e3", "\"e3\""},
      {".", "\".\""},
      {"+", "\"+\""},
      {"+-5", "\"+-5\""},
      {"--1", "\"--1\""},
      {"1.2.3", "\"1.2.3\""},
      {"0x10", "\"0x10\""},
      {"1_000", "\"1_000\""},
      {"Infinity", "\"Infinity\""},
      {"NaN", "\"NaN\""},
      // Integer literals keep every digit.
      {"12345678901234567890", "12345678901234567890"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"99999999999999999999999", "1e+23"},
      {"[1,2]", "[1,2]"},
      {"{\"b\":1,\"a\":[true]}", "{\"a\":[true],\"b\":1}"},
      {"\"x\"", "\"x\""},
      {"\" padded \"", "\" padded \""},
      {"销售额", "\"销售额\""},
      {"[1,2", "\"[1,2\""},
      {"{bad}", "\"{bad}\""},
      {"  核心口径  ", "\"核心口径\""},
  };
  for (const auto& c : cases) {
    // Comparing JSON text rather than values exposes the type: the number 12 prints as 12, the
    // string as "12" with its quotes.
    EXPECT_EQ(compact(parseMetricSetValue(c.in)), c.want) << "input " << c.in;
  }
}

// The compact text cannot tell an integer from a float: "1e3" prints as 1000 although it is stored
// as a double. The kinds are therefore asked for directly.
TEST(ParseMetricSetValue, NumbersKeepTheirKind) {
  EXPECT_TRUE(parseMetricSetValue("00012").is_number_integer());
  EXPECT_TRUE(parseMetricSetValue("1e3").is_number_float());
  // Negative zero compares equal to zero, so the sign bit has to be looked at. An integer type
  // could not hold it at all.
  EXPECT_TRUE(std::signbit(parseMetricSetValue("-0").get<double>()));
}

TEST(ApplyMetricSetFlags, AppliesEntriesInOrder) {
  struct Case {
    std::string start;
    std::vector<std::string> entries;
    std::string want;
  };
  // Dots in the key open nested objects, and a value on the way that is not an object gives way:
  // {"a":[1]} with a.b=2 loses the array and becomes {"a":{"b":2}}. An existing object is kept and
  // extended. An empty piece is a real key, so "a..b" nests b under "". A later entry for the same
  // key overwrites the earlier one.
  const Case cases[] = {
      {"{}", {"name=销售额", "desc=核心口径"}, R"({"desc":"核心口径","name":"销售额"})"},
      {"{}",
       {"config.timeComparisonSetting.enabled=true"},
       R"({"config":{"timeComparisonSetting":{"enabled":true}}})"},
      {R"({"config":"abc"})", {"config.x=1"}, R"({"config":{"x":1}})"},
      {R"({"config":{"keep":1}})", {"config.x=1"}, R"({"config":{"keep":1,"x":1}})"},
      {R"({"a":[1]})", {"a.b=2"}, R"({"a":{"b":2}})"},
      {"{}", {"a="}, R"({"a":""})"},
      {"{}", {"a=null"}, R"({"a":null})"},
      {"{}", {"a= null "}, R"({"a":null})"},
      {"{}", {"a=[1,2]"}, R"({"a":[1,2]})"},
      {"{}", {"a=\"x\""}, R"({"a":"x"})"},
      {"{}", {"a=1-2"}, R"({"a":"1-2"})"},
      {"{}", {"a=1e3"}, R"({"a":1000})"},
      {"{}", {"a=00012"}, R"({"a":12})"},
      {"{}", {"a=x=y"}, R"({"a":"x=y"})"},  // split at the first "="
      {"{}", {" a =1"}, R"({"a":1})"},      // the key is trimmed
      {"{}", {"a..b=1"}, R"({"a":{"":{"b":1}}})"},
      {"{}", {"a. b=1"}, R"({"a":{" b":1}})"},  // pieces are not trimmed
      {"{}", {"a=1", "a=2"}, R"({"a":2})"},
      {"{}", {"a,b=1,2"}, R"({"a,b":"1,2"})"},  // a comma does not split
      {R"({"n":12345678901234567890})", {"m=1"}, R"({"m":1,"n":12345678901234567890})"},
  };
  for (const auto& c : cases) {
    json obj = parsed(c.start);
    auto st = applyMetricSetFlags(obj, c.entries);
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(compact(obj), c.want) << ::testing::PrintToString(c.entries);
  }
}

TEST(ApplyMetricSetFlags, RejectsEntriesWithoutKey) {
  struct Case {
    std::string entry;
    std::string want;
  };
  const Case cases[] = {
      {"=x", "--set 格式错误，应为 key=value: \"=x\""},
      {"abc", "--set 格式错误，应为 key=value: \"abc\""},
      {" \t=1", "--set 格式错误，应为 key=value: \" \\t=1\""},
      {"", "--set 格式错误，应为 key=value: \"\""},
      {"\u3000=1", "--set 格式错误，应为 key=value: \"\\u3000=1\""},  // U+3000 is blank
  };
  for (const auto& c : cases) {
    json obj = json::object();
    // The bad entry sits between two good ones to show where processing stops and that nothing is
    // rolled back.
    auto st = applyMetricSetFlags(obj, {"before=1", c.entry, "after=1"});
    ASSERT_FALSE(st.has_value()) << c.entry;
    EXPECT_EQ(st.error().message(), c.want);
    // Entries before the bad one stay applied, later ones are not.
    EXPECT_EQ(compact(obj), R"({"before":1})");
  }
}

// The key gets kMaxDepth + 1 pieces, one "a" plus kMaxDepth times ".a", which would nest deeper
// than the JSON writer can later print.
TEST(ApplyMetricSetFlags, RejectsPathsDeeperThanTheWriterAccepts) {
  std::string key = "a";
  for (int i = 0; i < jsonx::kMaxDepth; ++i) key += ".a";
  json obj = json::object();
  auto st = applyMetricSetFlags(obj, {key + "=1"});
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), HasSubstr("--set 键路径层级过深"));
  // The object must be untouched, so the depth has to be judged before the first nested object is
  // created. Otherwise a half-built chain would stay behind.
  EXPECT_EQ(compact(obj), "{}");
}

// Takes the path already split into pieces. At a.b the text is replaced by an object so that c can
// go below it, while the sibling "keep" survives. A null value is stored here as a null; it does
// not remove the key as it does in a merge.
TEST(SetMetricMutationValue, ReplacesNonObjectsOnTheWay) {
  json obj = parsed(R"({"a":{"b":"text","keep":true}})");
  const std::vector<std::string> path = {"a", "b", "c"};
  setMetricMutationValue(obj, path, json(nullptr));
  EXPECT_EQ(compact(obj), R"({"a":{"b":{"c":null},"keep":true}})");
}

// ---- merge / clone -----------------------------------------------------------

TEST(MergeJSONObjects, MergesByKey) {
  struct Case {
    std::string base, patch, want;
  };
  // Null in the patch removes a key, but just where the patch meets an existing object. For
  // {"a":{"x":1,"y":2}} and {"a":{"y":null,"z":3}} both sides of "a" are objects, so the merge
  // goes inside: y is removed, z is added, x stays. Arrays are replaced as a whole, not joined.
  // Standard JSON Merge Patch differs for new objects: it would strip the nulls that are kept
  // here.
  const Case cases[] = {
      {R"({"desc":"x","name":"n"})", R"({"desc":null})", R"({"name":"n"})"},
      {R"({"a":[1,2,3]})", R"({"a":[9]})", R"({"a":[9]})"},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":null,"z":3}})", R"({"a":{"x":1,"z":3}})"},
      // An object landing on a non-object arrives whole, nulls included.
      {R"({"a":"text"})", R"({"a":{"y":null}})", R"({"a":{"y":null}})"},
      {R"({})", R"({"a":{"b":null}})", R"({"a":{"b":null}})"},
      {R"({"a":{"x":1}})", R"({"a":"s"})", R"({"a":"s"})"},
      {R"({"a":1})", R"({"missing":null})", R"({"a":1})"},
      {R"({"a":1})", R"({})", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    json base = parsed(c.base);
    mergeJSONObjects(base, parsed(c.patch));
    EXPECT_EQ(compact(base), c.want) << c.base << " + " << c.patch;
  }
}

// The integers are chosen so that a detour through double would change them: 12345678901234567890
// needs the unsigned 64-bit range, and -9007199254740993 is one past the point where doubles hold
// every integer.
TEST(CloneJSONMap, DeepCopyKeepsIntegerLiterals) {
  json original = parsed(R"({"big":12345678901234567890,"neg":-9007199254740993,)"
                         R"("f":0.1,"nested":{"list":[1,{"x":"y"}]}})");
  json copy = cloneJSONMap(original);
  EXPECT_EQ(compact(copy), compact(original));
  // The comparison above would also pass if parsing had already rounded both sides, so the exact
  // digits are pinned here as well.
  EXPECT_EQ(compact(copy), R"({"big":12345678901234567890,"f":0.1,"neg":-9007199254740993,)"
                           R"("nested":{"list":[1,{"x":"y"}]}})");
  // Changes a value four levels down in the copy. If any level were shared with the source, the
  // check on the next line would see the change.
  copy["nested"]["list"][1]["x"] = "changed";
  EXPECT_EQ(original["nested"]["list"][1]["x"], "y");
}

TEST(CloneJSONMap, UnwritableValueIsCopiedPlainly) {
  json deep = json::object();
  json* cur = &deep;
  // Each round adds one object under "d" and steps into it. cur stays valid because a parent is
  // not touched again after its child has been added. The chain ends up deeper than the writer's
  // limit.
  for (int i = 0; i < jsonx::kMaxDepth + 10; ++i) cur = &((*cur)["d"] = json::object());
  json copy = cloneJSONMap(deep);
  // The trees are compared directly, since compact() would fail on a value this deep.
  EXPECT_EQ(copy, deep);
}

// ---- path parameters ---------------------------------------------------------

TEST(ValidatePathParam, ChecksTheTrimmedValue) {
  struct Case {
    std::string value;
    std::string want;  // empty: passes
  };
  // Blanks at the ends are trimmed before the checks, which is why " .. " is refused like "..",
  // while a blank inside, as in "m 1", is allowed. The dot rule matches the whole value, so "..."
  // and ".a" pass. Control characters include DEL and the C1 range, here U+0085. The NUL case
  // gives its length of 3 because a plain literal would end at the NUL.
  const Case cases[] = {
      {"m1", ""},
      {" m1 ", ""},
      {"m 1", ""},
      {"指标", ""},
      {"...", ""},
      {".a", ""},
      {"a%2Fb", ""},  // escaped on the way out, never decoded into a separator
      {"", "metric_id 不能为空"},
      {" \t\u3000", "metric_id 不能为空"},
      {"a/b", "metric_id 不能包含 / ? #"},
      {"a?b", "metric_id 不能包含 / ? #"},
      {"a#b", "metric_id 不能包含 / ? #"},
      {".", "metric_id 不能为 . 或 .."},
      {"..", "metric_id 不能为 . 或 .."},
      {" .. ", "metric_id 不能为 . 或 .."},
      {"a\x01b", "metric_id 不能包含控制字符"},
      {"a\x7f", "metric_id 不能包含控制字符"},
      {"a\u0085b", "metric_id 不能包含控制字符"},
      {std::string("a\0b", 3), "metric_id 不能包含控制字符"},
  };
  for (const auto& c : cases) {
    auto st = validatePathParam("metric_id", c.value);
    if (c.want.empty()) {
      // The value is quoted in failure output because several cases hold control characters that
      // would not show otherwise.
      EXPECT_TRUE(st.has_value()) << text::quote(c.value) << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value()) << text::quote(c.value);
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
}

// ---- loose value reading ---------------------------------------------------

TEST(StringValue, DefaultTextForms) {
  struct Case {
    std::string json;  // "" for absent
    std::string want;
  };
  // Numbers switch to exponent form at both ends: 0.0001 and 123456 stay plain, 0.00001 becomes
  // 1e-05 and 1000000 becomes 1e+06, even though it was written as an integer. Digits are not cut
  // to a fixed count, so 1734163200000 keeps all eight of its significant digits as 1.7341632e+12.
  // Null is empty text at the top level but prints as <nil> inside a list.
  const Case cases[] = {
      {"", ""},
      {"null", ""},
      {R"("  销售额 ")", "销售额"},
      {"\"\u00a0x\u3000\"", "x"},
      {"true", "true"},
      {"false", "false"},
      {"3", "3"},
      {"12", "12"},
      {"1.5", "1.5"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"123456", "123456"},
      {"1000000", "1e+06"},
      {"1734163200000", "1.7341632e+12"},
      {"-2.5", "-2.5"},
      {"[1,\"a\",null,true]", "[1 a <nil> true]"},
      {R"({"b":1,"a":"x"})", "map[a:x b:1]"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    // Empty text cannot be parsed as JSON, so it serves as the mark for an absent value and
    // nullptr is passed instead.
    if (c.json.empty()) {
      EXPECT_EQ(stringValue(nullptr), c.want);
      continue;
    }
    EXPECT_EQ(stringValue(parsed(c.json)), c.want) << c.json;
  }
}

TEST(BoolValue, LenientTruth) {
  struct Case {
    std::string json;
    bool want;
  };
  // Numbers are true unless zero. Strings are matched against a few words without trimming and
  // without reading them as numbers: "1" is true, yet "1.0" and " true" are false. Arrays and
  // objects are false even when they hold something.
  const Case cases[] = {
      {"null", false},    {"true", true},    {"false", false},   {"0", false},
      {"0.5", true},      {"-1", true},      {"\"TRUE\"", true}, {"\"true\"", true},
      {"\"是\"", true},   {"\"1\"", true},   {"\"yes\"", false}, {"\" true\"", false},
      {"\"1.0\"", false}, {"[true]", false}, {"{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(boolValue(parsed(c.json)), c.want) << c.json;
  EXPECT_FALSE(boolValue(nullptr));
}

TEST(FirstValues, SkipAbsentNullAndBlank) {
  const json obj = parsed(R"({"a":null,"b":"  ","c":0,"d":"x"})");
  // Zero is a value, not a gap: the search passes over the absent key, the null and the blank
  // text, then stops at c with "0" and never reaches d.
  EXPECT_EQ(firstStringValue({field(obj, "missing"), field(obj, "a"), field(obj, "b"),
                              field(obj, "c"), field(obj, "d")}),
            "0");
  EXPECT_EQ(firstStringValue({field(obj, "a"), field(obj, "b")}), "");
  // Unlike firstStringValue, firstNonNil does not look at the text, so the blank string in b is
  // already a hit.
  EXPECT_EQ(firstNonNil({field(obj, "missing"), field(obj, "a"), field(obj, "b")}),
            field(obj, "b"));
  EXPECT_EQ(firstNonNil({field(obj, "missing"), field(obj, "a")}), nullptr);
  EXPECT_EQ(field(parsed("[1]"), "a"), nullptr);
}

TEST(UnwrapEvalResult, ObjectsOnly) {
  EXPECT_EQ(compact(*unwrapEvalResult(R"({"a":1})")), R"({"a":1})");
  // Valid JSON that is not an object succeeds with an empty object. An error is kept for text that
  // does not parse, including empty text, so a caller cannot tell "[1]" from "{}".
  for (const char* other : {"[1]", "\"s\"", "3", "true", "null"}) {
    auto v = unwrapEvalResult(other);
    ASSERT_TRUE(v.has_value()) << other;
    EXPECT_EQ(compact(*v), "{}") << other;
  }
  EXPECT_FALSE(unwrapEvalResult("{").has_value());
  EXPECT_FALSE(unwrapEvalResult("").has_value());
}

TEST(UnwrapAPIResponse, TakesTheResultObject) {
  struct Case {
    std::string in, want;
  };
  // "data" is taken if it is an object, then "response" if it is an object, else the whole answer.
  // In the second case data is an array, so response wins; in the third there is no response and
  // the envelope itself comes back.
  const Case cases[] = {
      {R"({"data":{"id":"x"},"response":{"id":"y"}})", R"({"id":"x"})"},
      {R"({"data":[1],"response":{"id":"y"}})", R"({"id":"y"})"},
      {R"({"success":true,"data":[1]})", R"({"data":[1],"success":true})"},
      {R"({"data":null})", R"({"data":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(unwrapAPIResponse(parsed(c.in))), c.want);
}

// ---- envelope ----------------------------------------------------------------

TEST(EnsureMutationOK, ChecksTheEnvelopeInOrder) {
  struct Case {
    std::string response;
    std::string wantError;  // empty: passes
  };
  // The checks run in the order error message, result, success, and each is narrow. An error
  // counts when it is an object with a non-blank message, so "error":"boom" passes. An empty
  // result passes, while a numeric 0 is turned into text and fails. Success must be the boolean
  // false; the string "false" passes. JSON that is not an object passes as well.
  const Case cases[] = {
      {R"({"result":"OK"})", ""},
      {R"({"result":"ok","success":true})", ""},
      {R"({"success":"false"})", ""},
      {R"({"error":{"message":""}})", ""},
      {R"({"error":"boom"})", ""},
      {R"({"result":""})", ""},
      {R"([1,2])", ""},
      {"  {\"data\":{}}\n", ""},
      {R"({"result":"fail"})",
       R"(新建指标失败: 服务端返回 result="fail"; 响应: {"result":"fail"})"},
      {R"({"result":0})", R"(新建指标失败: 服务端返回 result="0"; 响应: {"result":0})"},
      {R"({"success":false})",
       R"(新建指标失败: 服务端返回 success=false; 响应: {"success":false})"},
      {R"({"error":{"message":" 名称重复 "}})", "新建指标失败: 名称重复"},
      // The first check that applies decides.
      {R"({"error":{"message":"e"},"result":"fail","success":false})", "新建指标失败: e"},
      {R"({"result":"fail","success":false})",
       R"(新建指标失败: 服务端返回 result="fail"; 响应: {"result":"fail","success":false})"},
      {"not json", "新建指标: 无法解析服务端响应: "},
  };
  for (const auto& c : cases) {
    auto r = ensureMutationOK("新建指标", c.response);
    if (c.wantError.empty()) {
      EXPECT_TRUE(r.has_value()) << c.response << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.response;
      // The prefix is compared because a parse failure goes on with the parser's own detail and
      // the raw response.
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.wantError));
    }
  }
}

TEST(EnsureMutationOK, ParseFailureQuotesTheRawResponse) {
  auto r = ensureMutationOK("删除指标", "  <html>oops</html>\n");
  ASSERT_FALSE(r.has_value());
  const std::string& msg = r.error().message();
  EXPECT_THAT(msg,
              ::testing::StartsWith(
                  "删除指标: 无法解析服务端响应: invalid character '<' looking for beginning"));
  // The quoted response is trimmed: the leading blanks and the final newline of the input are
  // gone.
  EXPECT_THAT(msg, ::testing::EndsWith("; 原始响应: <html>oops</html>"));
  ASSERT_NE(r.error().inner(), nullptr);  // the parse error stays reachable
}

TEST(EnsureMutationOK, LongResponsesAreCutAt500Bytes) {
  // 600 bytes, not JSON: cut to 500 bytes.
  const std::string raw = "x" + std::string(599, 'y');
  auto r = ensureMutationOK("a", raw);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(),
              ::testing::EndsWith("; 原始响应: " + raw.substr(0, 500) + "...(截断)"));

  // The cut counts bytes, even inside a character: "x" + 中 (3 bytes) * 200.
  std::string chinese = "x";
  for (int i = 0; i < 200; ++i) chinese += "中";
  // The text before the "x" takes 24 bytes, so 25 bytes precede the first 中. The 475 bytes left
  // before the cut hold 158 whole characters and one byte of the next, so the cut really falls
  // inside a character. The result "fail" sends this body through the other error text, which must
  // be cut by the same rule.
  const std::string body = R"({"result":"fail","pad":")" + chinese + "\"}";
  auto r2 = ensureMutationOK("a", body);
  ASSERT_FALSE(r2.has_value());
  EXPECT_THAT(r2.error().message(),
              ::testing::EndsWith("; 响应: " + body.substr(0, 500) + "...(截断)"));

  // Exactly 500 bytes: no cut.
  const std::string exact(500, 'z');
  auto r3 = ensureMutationOK("a", exact);
  ASSERT_FALSE(r3.has_value());
  EXPECT_THAT(r3.error().message(), ::testing::EndsWith("; 原始响应: " + exact));
}

// ---- printing ------------------------------------------------------------------

TEST(PrintMutationResult, PrintsTheResultObject) {
  struct Case {
    std::string response, want;
  };
  const Case cases[] = {
      {R"({"success":true,"data":[1]})", "{\n  \"data\": [\n    1\n  ],\n  \"success\": true\n}\n"},
      {R"({"response":{"id":"x"}})", "{\n  \"id\": \"x\"\n}\n"},
      {R"({"data":{"n":"<a&b>"}})", "{\n  \"n\": \"\\u003ca\\u0026b\\u003e\"\n}\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    auto st = printMutationResult(out, "编辑公共维度", c.response);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(out.str(), c.want);
  }
  std::ostringstream out;
  auto st = printMutationResult(out, "编辑公共维度", R"({"success":false})");
  ASSERT_FALSE(st.has_value());
  // The envelope is checked before anything is written, so a refused answer leaves the stream
  // empty.
  EXPECT_EQ(out.str(), "");
}

// Answers printed from the compact document against the tree they used to
// be printed from: same bytes, same errors.
TEST(PrintMutationResult, SameAsTheParsedTree) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // The answers press on places where two ways of printing could drift apart: repeated keys,
  // number spellings and limits, bytes that are not UTF-8, a lone surrogate, deep nesting,
  // envelopes that fail, and text that is not JSON.
  const std::vector<std::string> answers = {
      R"({"success":true,"data":{"b":[1,2.50,1e2],"a":{"z":null,"y":"<&>"}}})",
      R"({"data":{"k":1,"k":2,"j":{"x":1},"j":[3]},"data":{"n":"last"}})",
      R"({"data":{"big":123456789012345678901234567890,"u":18446744073709551615,"i":-9223372036854775808,"n":-0}})",
      "{\"data\":{\"bad\xff\":\"a\xc3(b\",\"s\":\"\\ud800x\"}}",
      R"({"success":"false","result":"OK","response":{"id":"r"},"data":"not an object"})",
      R"({"error":{"message":""},"list":[{"id":1}]})",
      R"([1,2])", R"("text")", "null",
      R"({"error":{"message":"坏了"}})", R"({"result":{"x":1}})", R"({"success":false})",
      R"({"data":)", "{\"data\":" + deep + "}", "not json",
  };
  for (const std::string& answer : answers) {
    std::ostringstream want;
    // The reference result goes the long way: check the envelope, unwrap the tree, print it. The
    // lambda is called at once so that a failed check can return early with its error and leave
    // "want" empty.
    Status wantSt = [&]() -> Status {
      auto obj = ensureMutationOK("编辑公共维度", answer);
      if (!obj) return std::unexpected(obj.error());
      return printJSONValue(want, unwrapAPIResponse(*obj));
    }();
    std::ostringstream got;
    auto gotSt = printMutationResult(got, "编辑公共维度", answer);
    // Both sides must agree on success before either error is read, hence ASSERT and not EXPECT.
    ASSERT_EQ(gotSt.has_value(), wantSt.has_value()) << answer;
    if (!wantSt) {
      EXPECT_EQ(gotSt.error().message(), wantSt.error().message()) << answer;
    }
    EXPECT_EQ(got.str(), want.str()) << answer;
  }
}

TEST(PrintMetricMutationDryRun, SortedSingleRequestForm) {
  std::ostringstream out;
  auto st = printMetricMutationDryRun(out, "POST", "/api/x", parsed(R"({"name":"n"})"));
  ASSERT_TRUE(st.has_value());
  // The request is wrapped into one object whose keys come out sorted, so "body" leads although
  // method and path are passed first.
  EXPECT_EQ(out.str(),
            "{\n  \"body\": {\n    \"name\": \"n\"\n  },\n  \"dryRun\": true,\n"
            "  \"method\": \"POST\",\n  \"path\": \"/api/x\"\n}\n");
}

TEST(PrintJSONValue, UnwritableValuePrintsNothing) {
  json deep = json::array();
  json* cur = &deep;
  // emplace_back returns the new inner array, which becomes the parent of the next one. With the
  // outermost array this gives kMaxDepth + 11 levels.
  for (int i = 0; i < jsonx::kMaxDepth + 10; ++i) cur = &cur->emplace_back(json::array());
  std::ostringstream out;
  EXPECT_FALSE(printJSONValue(out, deep).has_value());
  // A refused value must not leave a partial document behind, so its text has to be complete
  // before the stream is touched.
  EXPECT_EQ(out.str(), "");
}

TEST(PrintJSONValue, FailingStreamIsAnError) {
  std::ostringstream out;
  // A standard stream does not throw on failure by default, so the printer has to look at the
  // stream's state to notice that the output was lost.
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(printJSONValue(out, json::object()).has_value());
}

// ordered_json keeps insertion order, so schemaVersion stays ahead of "a". A plain json would sort
// "a" first.
TEST(PrintJSONValue, OrderedRecordsKeepTheirOrder) {
  nlohmann::ordered_json rec;
  rec["schemaVersion"] = "1.0";
  rec["a"] = 1;
  std::ostringstream out;
  ASSERT_TRUE(printJSONValue(out, rec).has_value());
  EXPECT_EQ(out.str(), "{\n  \"schemaVersion\": \"1.0\",\n  \"a\": 1\n}\n");
}

// ---- reading bodies ------------------------------------------------------------

class BodyFiles : public ::testing::Test {
 protected:
  // Gives each test its own directory. mkdtemp replaces the X's in place, so the template must be
  // a writable string, and dir_ takes the name after the call. A fatal failure here keeps the test
  // body from running.
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zr-body-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Files go first because rmdir removes a directory only when it is empty. "sub" exists in just
    // one of the tests; elsewhere its rmdir fails and the result is ignored.
    for (const auto& f : files_) std::remove(f.c_str());
    ::rmdir((dir_ + "/sub").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of the statement, so the content is complete on
    // disk before the path is handed to the code under test.
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(BodyFiles, ReadMetricMutationBody) {
  const std::string obj = write("obj.json", R"({"name":"n","big":12345678901234567890})");
  const std::string nul = write("null.json", " null ");
  const std::string arr = write("arr.json", "[1]");
  const std::string bad = write("bad.json", "{\"a\":");
  const std::string blank = write("blank.json", "");
  ::mkdir((dir_ + "/sub").c_str(), 0755);

  struct Case {
    std::string file;
    bool useStdin;
    std::string stdinText;
    std::string want;  // compact JSON, or the error's prefix after "!"
  };
  // A null body counts as an empty object, while an array or empty input is a parse error. Giving
  // both sources is refused, and a blank file name counts as none given. The two file errors
  // differ on purpose: a missing file fails on open, a directory can be opened and fails on read,
  // and the message names the step.
  const Case cases[] = {
      {obj, false, "", R"({"big":12345678901234567890,"name":"n"})"},
      {nul, false, "", "{}"},
      {"", true, R"({"a":1})", R"({"a":1})"},
      {"   ", true, R"({"a":1})", R"({"a":1})"},  // a blank --file does not count
      {"", true, "null", "{}"},
      {obj, true, "{}", "!--file 与 --stdin 只能指定一个"},
      {"", false, "", "!请指定 --file 或 --stdin"},
      {" \t", false, "", "!请指定 --file 或 --stdin"},
      {dir_ + "/missing.json", false, "",
       "!读取 JSON 文件失败: open " + dir_ + "/missing.json: no such file or directory"},
      {dir_ + "/sub", false, "", "!读取 JSON 文件失败: read " + dir_ + "/sub: is a directory"},
      {arr, false, "", "!解析 JSON 失败: json: "},
      {bad, false, "", "!解析 JSON 失败: "},
      {blank, false, "", "!解析 JSON 失败: "},
      {"", true, "", "!解析 JSON 失败: "},
      {"", true, "[]", "!解析 JSON 失败: "},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh stream, so an end-of-input state from one read cannot affect the
    // next.
    std::istringstream in(c.stdinText);
    auto r = readMetricMutationBody(c.file, c.useStdin, in);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r.has_value()) << c.file << " " << c.useStdin;
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.want.substr(1)));
    } else {
      ASSERT_TRUE(r.has_value()) << c.file << ": " << r.error().message();
      EXPECT_EQ(compact(*r), c.want);
    }
  }
}

TEST_F(BodyFiles, FileNameIsUsedAsGiven) {
  // The file name is not trimmed: " x.json" is another file.
  write("x.json", "{}");
  std::istringstream in;
  auto r = readMetricMutationBody(dir_ + "/ x.json", false, in);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), HasSubstr("no such file or directory"));
}

TEST_F(BodyFiles, ReadJSONMapFile) {
  // Shares its error texts with readMetricMutationBody: one prefix for a file that cannot be read,
  // another for content that is not a JSON object, such as the bare string below.
  auto ok = readJSONMapFile(write("m.json", "{\"k\":[1]}"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(compact(*ok), R"({"k":[1]})");
  auto missing = readJSONMapFile(dir_ + "/nope.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("读取 JSON 文件失败: open "));
  auto notObject = readJSONMapFile(write("s.json", "\"s\""));
  ASSERT_FALSE(notObject.has_value());
  EXPECT_THAT(notObject.error().message(), ::testing::StartsWith("解析 JSON 失败: "));
}

// A stream whose reads fail midway.
class FailingBuf : public std::streambuf {
 protected:
  // Formatted and unformatted istream reads turn this exception into badbit, whereas direct use of
  // the buffer lets it through. The test below accepts either way as long as an error result comes
  // back.
  int_type underflow() override { throw std::ios_base::failure("boom"); }
};

TEST(ReadMetricMutationBody, UnreadableStdin) {
  FailingBuf buf;
  std::istream in(&buf);
  auto r = readMetricMutationBody("", true, in);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("从 stdin 读取 JSON 失败: "));
}

TEST(ReadMetricMutationBody, UnreadableProcessStdinNamesItsCause) {
  // Standard input opened on a directory: every read fails with EISDIR,
  // which the message must name as fetch --stdin does.
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  const int dir = ::open(::testing::TempDir().c_str(), O_RDONLY);
  ASSERT_GE(dir, 0);
  // From here on descriptor 0 refers to the directory. The saved duplicate is the way back to the
  // real standard input.
  ASSERT_EQ(::dup2(dir, 0), 0);
  ::close(dir);
  Context ctx = Context::forProcess();
  auto body = readMetricMutationBody("", true, *ctx.env.in);
  auto raw = ctx.env.readStdin();
  // Drops the error state left by the failed reads before descriptor 0 is given back.
  ctx.env.in->clear();
  ::dup2(saved, 0);
  ::close(saved);
  // The checks wait until standard input is restored. A failing ASSERT leaves the test at once,
  // and later tests would otherwise run with the directory as their stdin.
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message(), "从 stdin 读取 JSON 失败: read /dev/stdin: is a directory");
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error().message(), "read /dev/stdin: is a directory");
}

}  // namespace
}  // namespace zururirodo::commands
