// Metric definition checks: identity fields, batch containers, business
// attributes and the attribute configuration reader.
#include "commands/internal/metric_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/fake_requester.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {
namespace {

using nlohmann::json;

// Appends whole copies of s, so a multi-byte character stays intact: repeat("中", 50) is 150 bytes
// of UTF-8 but 50 characters. This lets the tables state limits in characters. A count of zero or
// less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "" when the status is success, else its message.
std::string messageOf(const Status& st) { return st ? "" : st.error().message(); }

json definition(std::string name, std::string desc) {
  return json{{"name", std::move(name)}, {"desc", std::move(desc)}};
}

// The rows pin the unit and the order of the checks. Length counts UTF-16 units, so an astral
// character costs two: 25 of them make 50, pass the length check and fail on the character set,
// while 26 make 52 and fail on length first. In the same way a desc of 999 characters plus one
// astral character is 1001 units and is refused.
TEST(ValidateMetricIdentityFields, FieldRules) {
  struct Case {
    std::string what;
    json def;
    std::string want;
  };
  // Takes def by value, so a row changes its own copy and the shared ok object stays as it was for
  // the rows after it. The key is added if absent (engName) and overwritten if present (name,
  // desc).
  auto with = [](json def, const char* key, json value) {
    def[key] = std::move(value);
    return def;
  };
  // A definition that passes by itself. Rows built from it differ in one field, so the message
  // they expect can come only from that field.
  const json ok = definition("销售额", "核心口径");
  const std::vector<Case> cases = {
      {"plain", ok, ""},
      {"50 ideographs", definition(repeat("中", 50), "d"), ""},
      {"51 ideographs", definition(repeat("中", 51), "d"), "指标名称 name 不能超过 50 个字符"},
      {"blanks around are trimmed", definition(" \u3000销售额\t", "d"), ""},
      {"blank inside", definition("销售 额", "d"),
       "指标名称 name 只能包含中文、英文字母、数字和下划线"},
      {"outside the BMP", definition("销售\U00020000", "d"),
       "指标名称 name 只能包含中文、英文字母、数字和下划线"},
      {"25 astral characters are 50 units", definition(repeat("\U0001F600", 25), "d"),
       "指标名称 name 只能包含中文、英文字母、数字和下划线"},
      {"26 astral characters are 52 units", definition(repeat("\U0001F600", 26), "d"),
       "指标名称 name 不能超过 50 个字符"},
      {"name missing", json{{"desc", "d"}}, "指标名称 name 不能为空"},
      {"name null", with(ok, "name", nullptr), "指标名称 name 不能为空"},
      {"name number", with(ok, "name", 123), "指标名称 name 必须是字符串"},
      {"name blank", with(ok, "name", " \u00a0 "), "指标名称 name 不能为空"},
      {"engName null", with(ok, "engName", nullptr), ""},
      {"engName empty", with(ok, "engName", ""), ""},
      {"engName trimmed", with(ok, "engName", " gmv_1 "), ""},
      {"engName number", with(ok, "engName", 123), "英文名称 engName 必须是字符串"},
      {"engName 50", with(ok, "engName", std::string(50, 'a')), ""},
      {"engName 51", with(ok, "engName", std::string(51, 'a')),
       "英文名称 engName 不能超过 50 个字符"},
      {"engName with blank", with(ok, "engName", "gross value"),
       "英文名称 engName 只能包含英文字母、数字和下划线"},
      {"engName Chinese", with(ok, "engName", "销售"),
       "英文名称 engName 只能包含英文字母、数字和下划线"},
      {"desc 1000", definition("n", repeat("口", 1000)), ""},
      {"desc 1001", definition("n", repeat("口", 1001)), "业务口径 desc 不能超过 1000 个字符"},
      {"desc 999 + astral", definition("n", repeat("口", 999) + "\U0001F600"),
       "业务口径 desc 不能超过 1000 个字符"},
      {"desc missing", json{{"name", "n"}}, "业务口径 desc 不能为空"},
      {"desc list", with(ok, "desc", json::array()), "业务口径 desc 必须是字符串"},
      // Checks run in order: name, engName, desc.
      {"name before desc", json{{"name", "a b"}},
       "指标名称 name 只能包含中文、英文字母、数字和下划线"},
      {"engName before desc", json{{"name", "n"}, {"engName", 1}}, "英文名称 engName 必须是字符串"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; c.what tells which row
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf(validateMetricIdentityFields(c.def)), c.want) << c.what;
  }
}

TEST(RequiredMetricString, ReturnsTheTrimmedText) {
  auto r = requiredMetricString(json{{"desc", "  口径 \n"}}, "desc", "业务口径");
  // Reading the value of a failed result is undefined, so the test has to stop here if there is
  // none.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "口径");
}

// The presence of the metrics key selects batch handling, whatever its value: null or an object
// there is an error, not a single definition. The "metrics[i]: " prefix appears only when the
// batch holds more than one item, so the same missing desc is reported bare for a batch of one and
// as metrics[1] for the second of two.
TEST(ValidateMetricDefinitionPayload, BatchContainers) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {R"({"name":"n","desc":"d"})", ""},
      {R"({"metrics":[{"name":"a","desc":"d"},{"name":"b"}]})",
       "metrics[1]: 业务口径 desc 不能为空"},
      {R"({"metrics":[{"name":"b"}]})", "业务口径 desc 不能为空"},  // one definition: bare
      {R"({"metrics":[]})", "批量指标 metrics 必须是非空数组"},
      {R"({"metrics":null})", "批量指标 metrics 必须是非空数组"},
      {R"({"metrics":{"name":"a"}})", "批量指标 metrics 必须是非空数组"},
      {R"({"metrics":[{"name":"a","desc":"d"},"x"]})", "metrics[1] 必须是对象"},
      {R"({"metrics":[{"name":"a","desc":"d"},{"name":"b","desc":"d"}]})", ""},
      // A container's own name/desc are not examined.
      {R"({"name":"a b","metrics":[{"name":"a","desc":"d"}]})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf(validateMetricDefinitionPayload(parsed(c.body))), c.want) << c.body;
  }
}

// Both items are invalid, yet the message names only index 0: checking stops at the first bad
// item. The unprefixed error stays reachable through inner().
TEST(ValidateMetricDefinitionPayload, WrappedErrorKeepsTheInnerOne) {
  auto st = validateMetricDefinitionPayload(parsed(R"({"metrics":[{},{}]})"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "metrics[0]: 指标名称 name 不能为空");
  // Guards the dereference of inner() below.
  ASSERT_NE(st.error().inner(), nullptr);
  EXPECT_EQ(st.error().inner()->message(), "指标名称 name 不能为空");
}

// Only an absent key, null and an empty list count as having no attributes. A string or an object
// counts as present even when it has the wrong shape, which lets the attribute validation reach it
// and report it. In a batch the items decide and the container's own bizAttrs is ignored; one item
// with attributes is enough.
TEST(HasMetricBizAttrs, OnlyNonEmptyAttributes) {
  struct Case {
    std::string body;
    bool want;
  };
  const Case cases[] = {
      {R"({"name":"n"})", false},
      {R"({"bizAttrs":null})", false},
      {R"({"bizAttrs":[]})", false},
      {R"({"bizAttrs":[{}]})", true},
      {R"({"bizAttrs":"x"})", true},
      {R"({"bizAttrs":{}})", true},
      {R"({"metrics":[{"bizAttrs":[]},{"bizAttrs":[{"id":"a"}]}]})", true},
      {R"({"metrics":[{"bizAttrs":[]}],"bizAttrs":[{}]})", false},
      {R"({"metrics":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasMetricBizAttrs(parsed(c.body)), c.want) << c.body;
}

// Answers the attribute configuration read from memory. A set error takes precedence over
// response, and the call count shows whether validation asked for the configuration at all.
class FakeAttrConfig : public metricAttrConfigGetter {
 public:
  Result<std::string> MetricAttrConfig() override {
    // Counted before the error branch, so failed reads show up too; the test for a single attempt
    // on failure depends on this.
    ++calls;
    if (error) return fail(*error);
    return response;
  }
  int calls = 0;
  // Unset means the read succeeds and gives response.
  std::optional<std::string> error;
  // One entry for each kind of limit the table below uses: a1 is TEXT with 50, a2 is TEXT_AREA
  // with 200, a3 is ENUM with none.
  std::string response = R"({"success":true,"data":[)"
                         R"({"id":"a1","name":"负责人","valueType":"TEXT"},)"
                         R"({"id":"a2","name":"备注","valueType":"TEXT_AREA"},)"
                         R"({"id":"a3","name":"等级","valueType":"ENUM"}]})";
};

// Builds a definition with valid identity fields and a single attribute. Callers pass values as a
// braced list, which nlohmann::json turns into an array: {"ok", "x"} becomes ["ok","x"], since
// only a list made up of key/value pairs becomes an object. Pass json::array() for an empty list.
std::string attrBody(const std::string& id, const json& values) {
  json body = definition("n", "d");
  body["bizAttrs"] = json::array({json{{"id", id}, {"values", values}}});
  return *jsonx::write(body);
}

// wantCalls fixes when the configuration is read: not for bodies without attributes or with a bad
// metrics container, and once otherwise, even for a batch of three or a malformed bizAttrs. The
// shape of values is checked even for unknown ids, but the type of the first value matters only
// when a limit applies, so the number 5 fails for a1 and passes for zz. Text is measured
// untrimmed: a blank, 49 letters and a blank make 51.
TEST(ValidateMetricDefinitionBizAttrs, LengthLimitsFromTheConfiguration) {
  struct Case {
    std::string what;
    std::string body;
    // Expected number of configuration reads, not of attributes.
    int wantCalls;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no bizAttrs", R"({"name":"n","desc":"d"})", 0, ""},
      {"empty bizAttrs", R"({"bizAttrs":[]})", 0, ""},
      {"null bizAttrs", R"({"bizAttrs":null})", 0, ""},
      {"TEXT 50", attrBody("a1", {std::string(50, 'x')}), 1, ""},
      {"TEXT 51", attrBody("a1", {std::string(51, 'x')}), 1,
       "指标业务属性 负责人 不能超过 50 个字符"},
      {"TEXT counts untrimmed", attrBody("a1", {" " + std::string(49, 'x') + " "}), 1,
       "指标业务属性 负责人 不能超过 50 个字符"},
      {"TEXT astral", attrBody("a1", {repeat("\U0001F600", 26)}), 1,
       "指标业务属性 负责人 不能超过 50 个字符"},
      {"TEXT_AREA 200", attrBody("a2", {repeat("字", 200)}), 1, ""},
      {"TEXT_AREA 201", attrBody("a2", {repeat("字", 201)}), 1,
       "指标业务属性 备注 不能超过 200 个字符"},
      {"no limit", attrBody("a3", {std::string(500, 'x')}), 1, ""},
      {"unknown id", attrBody("zz", {std::string(500, 'x')}), 1, ""},
      {"id matched trimmed", attrBody(" a1 ", {std::string(51, 'x')}), 1,
       "指标业务属性 负责人 不能超过 50 个字符"},
      {"only the first value", attrBody("a1", {"ok", std::string(51, 'x')}), 1, ""},
      {"empty values", attrBody("a1", json::array()), 1, ""},
      {"null first value", attrBody("a1", {nullptr, std::string(51, 'x')}), 1, ""},
      {"number first value", attrBody("a1", {5}), 1,
       "指标业务属性 bizAttrs[0].values[0] 必须是字符串"},
      {"number for unknown id", attrBody("zz", {5}), 1, ""},
      {"values missing, unknown id", R"({"bizAttrs":[{"id":"zz"}]})", 1,
       "指标业务属性 bizAttrs[0].values 必须是数组"},
      {"values null", R"({"bizAttrs":[{"id":"a1","values":null}]})", 1,
       "指标业务属性 bizAttrs[0].values 必须是数组"},
      {"values text", R"({"bizAttrs":[{"id":"a1","values":"x"}]})", 1,
       "指标业务属性 bizAttrs[0].values 必须是数组"},
      {"id missing", R"({"bizAttrs":[{"values":[]}]})", 1, "指标业务属性 bizAttrs[0].id 不能为空"},
      {"id blank", R"({"bizAttrs":[{"id":"  ","values":[]}]})", 1,
       "指标业务属性 bizAttrs[0].id 不能为空"},
      {"item not object", R"({"bizAttrs":[{"id":"zz","values":[]},3]})", 1,
       "指标业务属性 bizAttrs[1] 必须是对象"},
      {"bizAttrs not a list", R"({"bizAttrs":{"id":"a1"}})", 1, "指标业务属性 bizAttrs 必须是数组"},
      {"batch: one request, failing index named",
       R"({"metrics":[{"bizAttrs":[{"id":"a1","values":["ok"]}]},)"
       R"({"bizAttrs":[{"id":"a1","values":[")" +
           std::string(51, 'x') +
           R"("]}]},)"
           R"({"bizAttrs":[{"id":"a2","values":["ok"]}]}]})",
       1, "metrics[1]: 指标业务属性 负责人 不能超过 50 个字符"},
      {"batch without attributes", R"({"metrics":[{"name":"a"},{"bizAttrs":[]}]})", 0, ""},
      {"bad container", R"({"metrics":[]})", 0, "批量指标 metrics 必须是非空数组"},
  };
  for (const auto& c : cases) {
    // A fresh client for each row, so that the count starts at zero.
    FakeAttrConfig client;
    EXPECT_EQ(messageOf(validateMetricDefinitionBizAttrs(client, parsed(c.body))), c.want)
        << c.what;
    EXPECT_EQ(client.calls, c.wantCalls) << c.what;
  }
}

TEST(ValidateMetricDefinitionBizAttrs, ConfigurationFailures) {
  // The value "x" is well within the limit, so an error below can come only from reading the
  // configuration.
  const json body = parsed(attrBody("a1", {"x"}));
  FakeAttrConfig failing;
  // The text has to come through unchanged behind the prefix that validation adds.
  failing.error = "CLI fetch 失败 (GET /api/metric-attr-config): boom";
  EXPECT_EQ(messageOf(validateMetricDefinitionBizAttrs(failing, body)),
            "读取指标业务属性配置失败: CLI fetch 失败 (GET /api/metric-attr-config): boom");
  EXPECT_EQ(failing.calls, 1);  // never retried

  // A refused read is an error, never an empty configuration.
  FakeAttrConfig refused;
  // The read itself succeeds here; the refusal is inside the response. Its error.message is what
  // must reach the user.
  refused.response = R"({"success":false,"error":{"message":"无权限"}})";
  EXPECT_EQ(messageOf(validateMetricDefinitionBizAttrs(refused, body)),
            "读取指标业务属性配置失败: 无权限");

  FakeAttrConfig garbled;
  garbled.response = "<html>";
  // Only the prefix is compared, because the rest is the JSON parser's own wording.
  EXPECT_THAT(messageOf(validateMetricDefinitionBizAttrs(garbled, body)),
              ::testing::StartsWith("解析指标业务属性配置响应失败: "));
}

// Runs the same validation with a real apiClient as the configuration source. The response has no
// success key and nests its list under data.list, and both must be accepted.
TEST(ValidateMetricDefinitionBizAttrs, ThroughThePlatformClient) {
  // The test keeps its own shared pointer so that it can read the recorded calls after handing the
  // transport to the client.
  auto fake = std::make_shared<FakeRequester>();
  fake->respond("GET", "/api/metric-attr-config",
                R"({"data":{"list":[{"id":"a1","name":"负责人","valueType":"TEXT"}]}})");
  apiClient api{fake};
  EXPECT_EQ(messageOf(validateMetricDefinitionBizAttrs(
                api, parsed(attrBody("a1", {std::string(51, 'x')})))),
            "指标业务属性 负责人 不能超过 50 个字符");
  // Must hold before calls[0] is read; it also shows that the validation sent a single request.
  ASSERT_EQ(fake->calls.size(), 1u);
  EXPECT_EQ(fake->calls[0].body, "");
}

// Passes the configuration in directly, so no getter is involved. The first a1 entry is ENUM,
// which has no limit; the expected error therefore proves that the second entry was used and that
// its lower-case "text" counts as TEXT. The id " a2 " matches a2, so configured ids are trimmed as
// well.
TEST(ValidateMetricBizAttrValues, ConfigurationDetails) {
  std::vector<BizAttrConfig> config(3);
  config[0].ID = "a1";
  config[0].Name = "旧名";
  config[0].ValueType = "ENUM";
  config[1].ID = "a1";  // a later entry with the same id wins
  config[1].Name = "  ";
  config[1].ValueType = "text";
  config[2].ID = " a2 ";
  config[2].Name = "备注";
  config[2].ValueType = "TEXT";
  // The name falls back to the id when blank.
  EXPECT_EQ(messageOf(validateMetricBizAttrValues(parsed(attrBody("a1", {std::string(51, 'x')})),
                                                  config)),
            "指标业务属性 a1 不能超过 50 个字符");
  EXPECT_EQ(messageOf(validateMetricBizAttrValues(parsed(attrBody("a2", {std::string(51, 'x')})),
                                                  config)),
            "指标业务属性 备注 不能超过 50 个字符");
  // A numeric id reads as its text form.
  EXPECT_EQ(messageOf(validateMetricBizAttrValues(
                parsed(R"({"bizAttrs":[{"id":7,"values":[")" + std::string(51, 'x') + "\"]}]}"),
                {BizAttrConfig{"7", "七", "", "TEXT", nullptr, nullptr, false, true}})),
            "指标业务属性 七 不能超过 50 个字符");
}

// An empty data list does not end the search, as response.records shows. Among known keys, list
// comes before items whatever their order in the text. In the last-resort row a.b is taken over z,
// although z is written first and lies less deep; nlohmann::json keeps object keys sorted. A
// response that parses but holds no list gives an empty result, not an error.
TEST(ParseMetricTemplateBizAttrs, FindsTheList) {
  struct Case {
    std::string what;
    std::string response;
    std::vector<std::string> wantIDs;
  };
  const std::vector<Case> cases = {
      {"data list", R"({"data":[{"id":"A","name":"a"}]})", {"A"}},
      {"response list", R"({"response":[{"id":"A","name":"a"}]})", {"A"}},
      {"data.list", R"({"data":{"list":[{"id":"A","name":"a"}]}})", {"A"}},
      // data is a list, not an object: the container is response.
      {"response.records", R"({"data":[],"response":{"records":[{"id":"A","name":"a"}]}})", {"A"}},
      {"list under the whole response",
       R"({"data":[{"id":"D","name":"d"}],"list":[{"id":"L","name":"l"}]})",
       {"D"}},
      {"key order beats member order",
       R"({"data":{"items":[{"id":"I","name":"i"}],"list":[{"id":"L","name":"l"}]}})",
       {"L"}},
      {"depth first under the keys",
       R"({"data":{"data":{"configs":[{"id":"D","name":"d"}]},"list":[{"id":"L","name":"l"}]}})",
       {"D"}},
      {"nested object without a list falls to the next key",
       R"({"data":{"data":{"x":1},"list":[{"id":"L","name":"l"}]}})",
       {"L"}},
      {"any list as a last resort",
       R"({"data":{"z":[{"id":"Z","name":"z"}],"a":{"b":[{"id":"A","name":"a"}]}}})",
       {"A"}},
      {"whole response as container",
       R"({"success":true,"configs":[{"id":"C","name":"c"}]})",
       {"C"}},
      {"no list", R"({"data":{"x":{"y":1}}})", {}},
      {"not an object", R"([{"id":"A","name":"a"}])", {}},
      {"items filtered",
       R"({"data":[1,"x",null,{"id":"A","name":"  "},{"id":"B"},{"id":"C","name":" c "}]})",
       {"C"}},
  };
  for (const auto& c : cases) {
    auto r = parseMetricTemplateBizAttrs(c.response);
    // The streamed text is evaluated only on failure, so error() is not called on a successful
    // result. A failure here ends the whole test, not just the row.
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
    // Collected in result order, so the comparison covers filtering and order together.
    std::vector<std::string> ids;
    for (const auto& e : *r) ids.push_back(e.ID);
    EXPECT_EQ(ids, c.wantIDs) << c.what;
  }
  auto bad = parseMetricTemplateBizAttrs("{oops");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), ::testing::StartsWith("解析指标业务属性配置响应失败: "));
}

// The option value is taken from optionValue, then options, then values. The first entry has a
// null optionValue and both others, and gets options; the second has only values.
TEST(ParseMetricTemplateBizAttrs, ReadsEachEntry) {
  auto r = parseMetricTemplateBizAttrs(R"({"data":[
    {"id":12,"name":" 负责人 ","description":" d ","valueType":" TEXT ","defaultValue":"x",
     "optionValue":null,"options":["p","q"],"values":["v"],"required":"YES"},
    {"id":"b","name":"b","enabled":"否","required":0,"values":[1]},
    {"id":"c","name":"c","enabled":null,"defaultValue":null},
    {"id":"d","name":"d","enabled":" y ","required":2.5,"optionValue":"solo"}
  ]})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Four entries in and four out: an entry that reads as disabled is kept with Enabled false, not
  // dropped. The indexing below relies on this size.
  ASSERT_EQ(r->size(), 4u);
  const auto& a = (*r)[0];
  EXPECT_EQ(a.ID, "12");
  EXPECT_EQ(a.Name, "负责人");
  EXPECT_EQ(a.Description, "d");
  EXPECT_EQ(a.ValueType, "TEXT");
  EXPECT_EQ(a.DefaultValue, "x");
  EXPECT_EQ(a.OptionValue, json::array({"p", "q"}));
  EXPECT_TRUE(a.Required);
  EXPECT_TRUE(a.Enabled);  // no enabled key
  EXPECT_FALSE((*r)[1].Enabled);
  EXPECT_FALSE((*r)[1].Required);
  // The number stays a number; option values are not converted to text as the id is.
  EXPECT_EQ((*r)[1].OptionValue, json::array({1}));
  EXPECT_FALSE((*r)[2].Enabled);  // the key decides, null reads false
  EXPECT_TRUE((*r)[2].DefaultValue.is_null());
  EXPECT_TRUE((*r)[2].OptionValue.is_null());
  EXPECT_TRUE((*r)[3].Enabled);
  EXPECT_TRUE((*r)[3].Required);
  // A single value is kept as it is, not wrapped in a list.
  EXPECT_EQ((*r)[3].OptionValue, "solo");
}

// Numbers are true when not zero, negatives and fractions included. Text is trimmed, compared
// without regard to case and true only for certain words, so the string "2" is false although a
// nonzero number is true. A list is false even if it holds true.
TEST(MetricTemplateBoolValue, LenientTruth) {
  struct Case {
    std::string json;
    bool want;
  };
  const Case cases[] = {
      {"true", true},     {"false", false}, {"1", true},       {"0", false},
      {"-0.1", true},     {"\"1\"", true},  {"\" Y \"", true}, {"\"Yes\"", true},
      {"\"TRUE\"", true}, {"\"是\"", true}, {"\"否\"", false}, {"\"no\"", false},
      {"\"2\"", false},   {"\"\"", false},  {"null", false},   {"[true]", false},
  };
  for (const auto& c : cases) {
    // Needs a name because the function takes a pointer to the value.
    const json v = parsed(c.json);
    EXPECT_EQ(metricTemplateBoolValue(&v), c.want) << c.json;
  }
  // A null pointer reads as false. An entry without an enabled key still ends up enabled in
  // ReadsEachEntry, so that default cannot come from this function.
  EXPECT_FALSE(metricTemplateBoolValue(nullptr));
}

}  // namespace
}  // namespace zururirodo::commands
