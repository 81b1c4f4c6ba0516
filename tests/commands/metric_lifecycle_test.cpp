// create / edit / delete of atomic metrics: the platform-check predicates
// shared with the batch commands, the check runners, and each command's
// requests and output over a scripted transport.
#include "commands/internal/metric_lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/fake_requester.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {
namespace {

using nlohmann::json;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// A literal that does not parse records a non-fatal failure with its text and yields a null value,
// so a typo in a case table shows up as that case and the rest of the table still runs.
json J(std::string_view text) {
  auto v = jsonx::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json();
}

// ---- predicates ----------------------------------------------------------------------------

TEST(JsonValueNonEmpty, EveryKind) {
  struct Case {
    const char* value;
    bool want;
  };
  // Emptiness depends on the kind of value. Containers go by their length, so [null] counts
  // although its one entry is null, and numbers count even when zero. Text must hold something
  // other than white space: the ideographic space and the no-break space are blank, while the
  // zero-width space is not. The raw strings leave the escapes for the JSON parser to decode.
  const Case cases[] = {
      {"null", false},
      {"false", false},
      {"true", true},
      {"{}", false},
      {R"({"a":null})", true},
      {"[]", false},
      {"[null]", true},
      {R"("")", false},
      {R"(" \t\n")", false},
      {R"("\u3000\u00a0")", false},
      {R"("\u200b")", true},
      {R"("x")", true},
      {"0", true},
      {"-0.0", true},
      {"1.5", true},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonValueNonEmpty(J(c.value)), c.want) << c.value;
}

TEST(HasMetricSavePrecheckConflicts, KeysAtAnyDepth) {
  struct Case {
    const char* name;
    const char* value;
    bool want;
  };
  // A finding needs a key that mentions conflict or duplicate, in any letter case, and a non-empty
  // value under that same key. Text values that mention the words do not count. An empty match
  // does not end the search: in the case with "conflicts":{} the answer still comes from
  // duplicateIds, two lists further down.
  const Case cases[] = {
      {"conflict list with an entry", R"({"conflictMetrics":[{"id":"m2"}]})", true},
      {"conflict list empty", R"({"conflictMetrics":[]})", false},
      {"duplicate count zero is a number", R"({"duplicateCount":0})", true},
      {"nested in an object inside a list",
       R"({"data":{"checks":[{"ok":true},{"detail":{"conflicts":["m3"]}}]}})", true},
      {"key case ignored", R"({"CONFLICT_LIST":["x"],"DupLicateNames":[]})", true},
      {"flag false", R"({"hasConflict":false,"hasDuplicate":false})", false},
      {"flag true", R"({"hasConflict":true})", true},
      {"blank text", R"({"conflictReason":"  \u3000"})", false},
      {"non-blank text", R"({"conflictReason":"同名"})", true},
      {"null value", R"({"duplicates":null})", false},
      {"empty object under the key, conflict below another key",
       R"({"conflicts":{},"x":[[{"duplicateIds":["a"]}]]})", true},
      {"unrelated keys only", R"({"metrics":[1],"count":3,"name":"conflict"})", false},
      {"value text mentions conflict, key does not", R"({"msg":"duplicate name"})", false},
      {"top-level list", R"([{"a":1},{"conflicts":[1]}])", true},
      {"scalar", R"("conflict")", false},
      {"empty object", "{}", false},
      {"null", "null", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasMetricSavePrecheckConflicts(J(c.value)), c.want) << c.name;
  }
}

// Both predicates must walk the value with a work list of their own, since a recursive walk over
// this nest would run out of call stack.
TEST(HasMetricSavePrecheckConflicts, DeepNestingNeedsNoCallStack) {
  // Built in memory, past any reader's depth limit.
  json deep = json{{"conflicts", json::array({1})}};
  // Each round wraps the value in a list and an object, so 200000 rounds give 400000 levels above
  // the one key that matters. Moving the value keeps a round from copying all that was built
  // before it.
  for (int i = 0; i < 200000; ++i) deep = json{{"a", json::array({std::move(deep)})}};
  EXPECT_TRUE(hasMetricSavePrecheckConflicts(deep));
  // No key here mentions affected, so this answer also needs a walk down to the innermost level.
  EXPECT_FALSE(hasMetricAffectedResources(deep));
  // Dismantle iteratively so the destructor does not recurse that deep.
  std::vector<json> parts;
  parts.push_back(std::move(deep));
  while (!parts.empty()) {
    // Take the element out before pop_back destroys it. It must be a value and not a reference,
    // because the push_back calls below may reallocate the vector.
    json v = std::move(parts.back());
    parts.pop_back();
    if (v.is_object() || v.is_array()) {
      // Moving a child out leaves null in its place, so the clear below drops a single shallow
      // level.
      for (auto& child : v) parts.push_back(std::move(child));
      v.clear();
    }
  }
}

TEST(HasMetricUpdateImpact, HasChangedAndAffectedKeys) {
  struct Case {
    const char* name;
    const char* value;
    bool want;
  };
  // Only the boolean false under hasChanged settles the answer at once. When it is absent, null or
  // the text "false", the search for affected keys goes ahead with the same rules as the conflict
  // search: any depth, any letter case, non-empty value. That is why affectedCount 0 counts as an
  // impact and isAffected false does not.
  const Case cases[] = {
      {"unchanged wins over affected", R"({"hasChanged":false,"affectedMetrics":[{"id":"m2"}]})",
       false},
      {"changed with cards", R"({"hasChanged":true,"affectedCards":[{"id":"c1"}]})", true},
      {"hasChanged absent", R"({"affectedCards":[{"id":"c1"}]})", true},
      {"hasChanged as text is not false", R"({"hasChanged":"false","affectedCards":[1]})", true},
      {"hasChanged null", R"({"hasChanged":null,"affectedMetrics":[1]})", true},
      {"changed but nothing affected",
       R"({"hasChanged":true,"affectedMetrics":[],"affectedCards":[]})", false},
      {"affected count number", R"({"affectedCount":0})", true},
      {"nested affected", R"({"detail":[{"downstream":{"AFFECTED_DASHBOARDS":["d"]}}]})", true},
      {"affected flag false", R"({"isAffected":false})", false},
      {"a list is searched too", R"([{"affectedMetrics":["m"]}])", true},
      {"conflict keys do not count", R"({"conflicts":[1]})", false},
      {"empty", "{}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasMetricUpdateImpact(J(c.value)), c.want) << c.name;
  }
}

// This predicate is narrower than the one for updates. It looks at two named keys at the top level
// and counts list entries, so an object or a number under such a key reads as no resources. A
// false result therefore does not prove that a metric is free, and the delete command has to check
// the shape of the answer as well.
TEST(HasMetricDeleteAffectedResources, OnlyListsOfTheTwoKeysCount) {
  struct Case {
    const char* name;
    const char* value;
    bool want;
  };
  const Case cases[] = {
      {"card", R"({"affectedMetrics":[],"affectedCards":[{"id":"c1"}]})", true},
      {"metric", R"({"affectedMetrics":[{"id":"m2"}]})", true},
      {"both empty", R"({"affectedMetrics":[],"affectedCards":[]})", false},
      {"neither present", R"({"other":[1]})", false},
      {"not lists", R"({"affectedMetrics":{"id":"m2"},"affectedCards":3})", false},
      {"null", R"({"affectedMetrics":null})", false},
      {"other affected key ignored", R"({"affectedDashboards":[1]})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasMetricDeleteAffectedResources(J(c.value)), c.want) << c.name;
  }
  // Only a list has a count. The object with one member and the text of three characters both give
  // 0, and so does a null pointer, so a caller need not test for one first.
  const json list = J("[1,2,3]"), object = J(R"({"a":1})"), text = J(R"("abc")");
  EXPECT_EQ(metricAffectedResourceCount(&list), 3u);
  EXPECT_EQ(metricAffectedResourceCount(&object), 0u);
  EXPECT_EQ(metricAffectedResourceCount(&text), 0u);
  EXPECT_EQ(metricAffectedResourceCount(nullptr), 0u);
}

TEST(MetricShouldRunSavePrecheck, PublishRule) {
  struct Case {
    const char* body;
    bool want;
  };
  // The precheck is skipped for the boolean false alone. A missing publish, a null, a 0 or the
  // text "false" all keep it on, so a value of the wrong type cannot switch the check off.
  const Case cases[] = {
      {"{}", true},
      {R"({"publish":true})", true},
      {R"({"publish":false})", false},
      {R"({"publish":"false"})", true},
      {R"({"publish":0})", true},
      {R"({"publish":null})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(metricShouldRunSavePrecheck(J(c.body)), c.want) << c.body;
}

// ---- check runners -------------------------------------------------------------------------

class ScriptedChecks : public metricPrecheckClient, public metricUpdateImpactClient {
 public:
  // Both methods return this same answer, which lets one case drive the precheck and the impact
  // check and compare how each reports it.
  Result<std::string> answer = std::string("{}");
  // Calls are kept in order, with the method as a prefix, so one comparison covers which check
  // ran, with which id and with which body.
  std::vector<std::string> calls;
  Result<std::string> SaveMetricPrecheck(const json& body) override {
    calls.push_back("precheck " + jsonx::compact(body));
    return answer;
  }
  Result<std::string> ValidateMetricUpdateImpact(std::string_view id, const json& body) override {
    calls.push_back("impact " + std::string(id) + " " + jsonx::compact(body));
    return answer;
  }
};

TEST(MetricCheckRunners, ResultObjectAndFailures) {
  struct Case {
    const char* name;
    Result<std::string> answer;
    std::string wantPrecheck;  // result as compact JSON, or "error: ..."
    std::string wantImpact;
  };
  // The runners return the object under data or response. If data is not an object, the whole
  // document is the result, as with {"data":[1],"affectedCards":[]}, so keys beside it can still
  // be found. A document that is not an object gives {}. Transport errors and failures reported by
  // the server share one prefix per check, while text that cannot be parsed gets a prefix of its
  // own.
  const Case cases[] = {
      {"data object", std::string(R"({"success":true,"data":{"conflicts":[1]}})"),
       R"({"conflicts":[1]})", R"({"conflicts":[1]})"},
      {"response object", std::string(R"({"response":{"hasChanged":false}})"),
       R"({"hasChanged":false})", R"({"hasChanged":false})"},
      {"data not an object", std::string(R"({"data":[1],"affectedCards":[]})"),
       R"({"affectedCards":[],"data":[1]})", R"({"affectedCards":[],"data":[1]})"},
      {"not an object", std::string("[1,2]"), "{}", "{}"},
      {"transport failure", std::unexpected(Error("boom")), "error: 指标保存前校验失败: boom",
       "error: 编辑影响校验失败: boom"},
      {"unparsable", std::string("<html>"),
       "error: 解析指标保存前校验响应失败: invalid character '<' looking for beginning of value",
       "error: 解析编辑影响校验响应失败: invalid character '<' looking for beginning of value"},
      // A failed check carries no finding keys; it must not read as "passed".
      {"envelope error", std::string(R"({"success":false,"error":{"message":"校验服务不可用"}})"),
       "error: 指标保存前校验失败: 校验服务不可用", "error: 编辑影响校验失败: 校验服务不可用"},
      {"success false", std::string(R"({"success":false})"),
       R"(error: 指标保存前校验失败: 服务端返回 success=false; 响应: {"success":false})",
       R"(error: 编辑影响校验失败: 服务端返回 success=false; 响应: {"success":false})"},
      {"result not ok", std::string(R"({"result":"fail","data":{}})"),
       R"(error: 指标保存前校验失败: 服务端返回 result="fail"; 响应: {"result":"fail","data":{}})",
       R"(error: 编辑影响校验失败: 服务端返回 result="fail"; 响应: {"result":"fail","data":{}})"},
  };
  // Folds a value or an error into one string, so a case can state either outcome in a single
  // field. The prefix keeps an error from passing for JSON.
  auto show = [](const Result<json>& r) {
    return r ? jsonx::compact(*r) : "error: " + r.error().message();
  };
  for (const Case& c : cases) {
    // A new client for each case starts with an empty call list, which the exact comparison of
    // calls below relies on.
    ScriptedChecks client;
    client.answer = c.answer;
    const json body = J(R"({"name":"n"})");
    const std::string pre = show(runMetricSavePrecheck(client, body));
    const std::string imp = show(runMetricUpdateImpact(client, "m1", body));
    EXPECT_EQ(pre, c.wantPrecheck) << c.name;
    EXPECT_EQ(imp, c.wantImpact) << c.name;
    // Each runner asks once, passes the body on unchanged and does not try again, in the failing
    // cases too.
    EXPECT_EQ(client.calls, (Strings{R"(precheck {"name":"n"})", R"(impact m1 {"name":"n"})"}))
        << c.name;
  }
}

// ---- commands over a scripted transport ----------------------------------------------------

constexpr const char* kAtomic = "/api/metric-platform/metrics/atomic-metrics";

// The create/edit/delete flags as these tests set them, and each command's
// run function called with the options record its command line would give.
struct MetricFlags {
  std::string file;
  bool stdinBody = false;
  std::vector<std::string> set;
  // Only edit reads this flag. With it the input is the whole new body; without it the input is a
  // patch on the stored metric.
  bool replace = false;
  bool dryRun = false;
  bool confirm = false;
};

// The record has no place for replace, so a MetricFlags shared with an edit can be passed here and
// that flag has no effect.
Status runMetricCreate(const MetricFlags& f, CommandEnv& env) {
  return metricCreateRun({.body = {.file = f.file, .stdinBody = f.stdinBody, .set = f.set},
                          .dryRun = f.dryRun,
                          .confirm = f.confirm},
                         env);
}
Status runMetricEdit(std::string_view id, const MetricFlags& f, CommandEnv& env) {
  return metricEditRun({.id = std::string(id),
                        .body = {.file = f.file, .stdinBody = f.stdinBody, .set = f.set},
                        .replace = f.replace,
                        .dryRun = f.dryRun,
                        .confirm = f.confirm},
                       env);
}
// Designated initializers must follow the declaration order of the options struct, so confirm
// stands before dryRun here, the reverse of create and edit. The id needs an explicit std::string
// because a string_view does not convert by itself.
Status runMetricDelete(std::string_view id, const MetricFlags& f, CommandEnv& env) {
  return metricDeleteRun({.id = std::string(id), .confirm = f.confirm, .dryRun = f.dryRun}, env);
}
// Detail reads and deletes use this base, while create, edit and their checks go under kAtomic.
constexpr const char* kMetrics = "/api/metric-platform/metrics";
constexpr const char* kCreated = R"({"success":true,"data":{"id":"m9"}})";

// Joins a request line from literals and strings, since two string literals cannot be added with
// +. Calls nest: the inner one joins base and path, the outer one puts the method in front. The
// inner result is a temporary that lives until the full expression ends, so viewing it is fine.
std::string at(std::string_view base, std::string_view rest) {
  return std::string(base) + std::string(rest);
}

class MetricLifecycleTest : public ::testing::Test {
 protected:
  MetricLifecycleTest() {
    env.out = &out;
    env.in = &in;
    // The command asks for a client through this factory, and the count shows whether it did. A
    // count of 0 says more than an empty request list: the command did not even set up a
    // connection. All clients share the one transport, so their requests land in one list.
    env.client = [this]() -> Result<std::shared_ptr<apiClient>> {
      ++clientsMade;
      return std::make_shared<apiClient>(transport);
    };
  }
  // An answer stays in place for repeated requests, and a later one for the same method and path
  // takes over. The loops below register the same routes again for each case and depend on that.
  void route(std::string_view method, const std::string& path, std::string response) {
    transport->respond(method, path, std::move(response));
  }
  // The requests so far as "METHOD path[ body]".
  Strings calls() const {
    // The body is added only when there is one, so a GET is compared without a trailing space.
    Strings got;
    for (const auto& c : transport->calls) {
      got.push_back(c.method + " " + c.path + (c.body.empty() ? "" : " " + c.body));
    }
    return got;
  }
  // The output is parsed and written again in compact form, so tests compare content and not
  // indentation. Output that is not a JSON document comes back marked, with its raw text, and
  // fails the comparison readably.
  std::string printed() const {
    auto v = jsonx::parse(out.str());
    return v ? jsonx::compact(*v) : "unparsable: " + out.str();
  }
  void input(std::string body) {
    // An earlier run has read the stream to its end and left the end-of-file state set. Replacing
    // the text with str does not clear that state, and without this line the next read would see
    // nothing.
    in.clear();
    in.str(std::move(body));
    opts.stdinBody = true;
  }
  // Clears the recorded requests and the output, nothing else. Routes, opts, including stdinBody
  // once input has set it, and clientsMade all carry over to the next case, so a loop has to set
  // each flag that it varies.
  void reset() {
    transport->calls.clear();
    out.str("");
  }

  // Held by the fixture as well as by the clients, so the requests can still be read after a
  // command has dropped its client.
  std::shared_ptr<FakeRequester> transport = strictFakeRequester();
  std::ostringstream out;
  std::istringstream in;
  CommandEnv env;
  MetricFlags opts;
  // Not touched by reset, so at the end of a looping test it covers all of its cases together.
  int clientsMade = 0;
};

// ---- create

TEST_F(MetricLifecycleTest, CreateBlockedByPrecheckThenConfirmed) {
  route("POST", at(kAtomic, "/save-precheck"),
        R"({"success":true,"data":{"conflictMetrics":[{"id":"m2","name":"销售额"}]}})");
  route("POST", kAtomic, kCreated);
  input(R"({"name":"销售额","desc":"核心口径"})");
  // A blocked create is not an error. The status is good and the printed JSON carries the refusal,
  // along with the finding and the stage that stopped it.
  ASSERT_TRUE(runMetricCreate(opts, env));
  EXPECT_EQ(
      calls(),
      (Strings{at("POST ", at(kAtomic, R"(/save-precheck {"desc":"核心口径","name":"销售额"})"))}));
  EXPECT_EQ(
      printed(),
      R"({"blocked":true,"created":false,"message":"指标保存前校验发现口径冲突。确认继续请重新执行)"
      R"(并追加 --confirm","precheck":{"conflictMetrics":[{"id":"m2","name":"销售额"}]},)"
      R"("stage":"save-precheck"})");

  reset();
  // The first run consumed the input, so the body has to be supplied again.
  input(R"({"name":"销售额","desc":"核心口径"})");
  opts.confirm = true;
  ASSERT_TRUE(runMetricCreate(opts, env));
  // With confirm the precheck is still sent, but its finding no longer stops the create. Both
  // requests carry the same body, and what is printed is the data part of the answer to the
  // second.
  EXPECT_EQ(
      calls(),
      (Strings{at("POST ", at(kAtomic, R"(/save-precheck {"desc":"核心口径","name":"销售额"})")),
               at("POST ", at(kAtomic, R"( {"desc":"核心口径","name":"销售额"})"))}));
  EXPECT_EQ(printed(), R"({"id":"m9"})");
}

TEST_F(MetricLifecycleTest, CreatePrecheckFindingsDecide) {
  struct Case {
    const char* name;
    const char* precheck;
    bool blocked;
  };
  // These cases tie the predicate to the command. In the last one the answer has no data, so the
  // whole envelope is searched, and success is not a key that counts.
  const Case cases[] = {
      {"empty conflict list", R"({"data":{"conflictMetrics":[]}})", false},
      {"duplicate count 0", R"({"data":{"duplicateCount":0}})", true},
      {"nested conflicts", R"({"data":{"items":[{"x":{"conflicts":["m"]}}]}})", true},
      {"nothing", R"({"success":true})", false},
  };
  for (const Case& c : cases) {
    reset();
    route("POST", at(kAtomic, "/save-precheck"), c.precheck);
    // The create route is answered in the blocked cases too, so the request count is what shows
    // that no create was sent.
    route("POST", kAtomic, kCreated);
    input(R"({"name":"n","desc":"d"})");
    ASSERT_TRUE(runMetricCreate(opts, env)) << c.name;
    // One request means that the command stopped after the precheck, two that the create followed.
    EXPECT_EQ(calls().size(), c.blocked ? 1u : 2u) << c.name;
    EXPECT_EQ(J(out.str()).contains("blocked"), c.blocked) << c.name;
  }
}

TEST_F(MetricLifecycleTest, CreateWithPublishFalseSkipsPrecheck) {
  route("POST", kAtomic, kCreated);
  input(R"({"name":"n","desc":"d"})");
  // The value is read as JSON, so it arrives as the boolean false, as the expected body shows. As
  // text it would leave the precheck on. It is also laid over the body from the input, so both
  // sources end up in one request.
  opts.set = {"publish=false"};
  ASSERT_TRUE(runMetricCreate(opts, env));
  EXPECT_EQ(calls(),
            (Strings{at("POST ", at(kAtomic, R"( {"desc":"d","name":"n","publish":false})"))}));
}

TEST_F(MetricLifecycleTest, CreateFailedPrecheckSendsNoCreate) {
  route("POST", at(kAtomic, "/save-precheck"),
        R"({"success":false,"error":{"message":"口径服务异常"}})");
  // This route would let a create succeed, so the single request counted below proves that the
  // failed precheck stopped the command.
  route("POST", kAtomic, kCreated);
  input(R"({"name":"n","desc":"d"})");
  auto got = runMetricCreate(opts, env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "指标保存前校验失败: 口径服务异常");
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(out.str(), "");
}

TEST_F(MetricLifecycleTest, CreateDryRun) {
  struct Case {
    const char* name;
    const char* body;
    Strings wantSteps;
  };
  // The planned steps follow the publish rule: two with publish absent, and the create alone with
  // publish false.
  const Case cases[] = {
      {"publish absent", R"({"name":"n","desc":"d"})", {at(kAtomic, "/save-precheck"), kAtomic}},
      {"publish false", R"({"name":"n","desc":"d","publish":false})", {kAtomic}},
  };
  for (const Case& c : cases) {
    reset();
    input(c.body);
    opts.dryRun = true;
    // Dry run wins over confirm. The flag is echoed in the plan, yet nothing is sent.
    opts.confirm = true;
    ASSERT_TRUE(runMetricCreate(opts, env)) << c.name;
    const json plan = J(out.str());
    Strings steps;
    for (const json& s : plan["steps"]) {
      EXPECT_EQ(s["method"], "POST");
      EXPECT_EQ(s.size(), 2u);
      steps.push_back(s["path"].get<std::string>());
    }
    EXPECT_EQ(steps, c.wantSteps) << c.name;
    EXPECT_EQ(plan["dryRun"], true);
    EXPECT_EQ(plan["confirm"], true);
    EXPECT_EQ(plan["body"], J(c.body));
    // Together with the checks above this fixes the plan to dryRun, confirm, body and steps, so an
    // added key has to be added here as well.
    EXPECT_EQ(plan.size(), 4u);
  }
  // Without business attributes a dry run needs no sibling at all.
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(MetricLifecycleTest, CreateDryRunWithBizAttrsReadsTheConfiguration) {
  // Checking bizAttrs needs the configured attributes, so this is a dry run that does send a
  // request, though only this read.
  route("GET", "/api/metric-attr-config",
        R"({"data":{"list":[{"id":"a1","name":"负责人","valueType":"TEXT"}]}})");
  input(R"({"name":"n","desc":"d","bizAttrs":[{"id":"a1","values":["张三"]}]})");
  opts.dryRun = true;
  ASSERT_TRUE(runMetricCreate(opts, env));
  EXPECT_EQ(calls(), (Strings{"GET /api/metric-attr-config"}));
  EXPECT_EQ(clientsMade, 1);

  reset();
  // Fifty-one characters are one more than the limit of 50. The input gives just the id a1, so the
  // name in the error message must come from the configuration.
  input(R"({"name":"n","desc":"d","bizAttrs":[{"id":"a1","values":[")" + std::string(51, 'x') +
        R"("]}]})");
  auto got = runMetricCreate(opts, env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "指标业务属性 负责人 不能超过 50 个字符");
  EXPECT_EQ(out.str(), "");
}

TEST_F(MetricLifecycleTest, LocalChecksStopBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<Status()> run;
    std::string want;
  };
  MetricFlags noInput;
  MetricFlags blankFile;
  // A file name of nothing but white space counts as not given, so the command asks for input and
  // does not try to open it.
  blankFile.file = " \t";
  MetricFlags badSet;
  badSet.set = {"desc"};
  MetricFlags bizNoFilter;
  // This body also lacks a name and a desc. Getting the filter message for it shows that the
  // filter check runs before the identity checks.
  bizNoFilter.set = {"deriveSetting.advValue.advType=biz_condition"};
  MetricFlags noDesc;
  noDesc.set = {"name=销售额"};
  MetricFlags badName;
  // The space makes the name invalid, since only Chinese characters, letters, digits and
  // underscores are allowed. The id cases below reuse this patch and must still report the id.
  badName.set = {"name=销售 额", "desc=d"};
  // The lambdas hold the flag sets by reference and see their values at the time of the call, so
  // they have to run before the loop further down changes those sets.
  const Case cases[] = {
      {"create without input", [&] { return runMetricCreate(noInput, env); },
       "请指定 --file 或 --stdin"},
      {"edit without input", [&] { return runMetricEdit("m1", blankFile, env); },
       "请通过 --file、--stdin 或 --set 指定要编辑的内容"},
      {"edit bad --set", [&] { return runMetricEdit("m1", badSet, env); },
       R"(--set 格式错误，应为 key=value: "desc")"},
      {"edit id with slash", [&] { return runMetricEdit("m/1", badName, env); },
       "metric_id 不能包含 / ? #"},
      {"edit blank id", [&] { return runMetricEdit(" ", badName, env); }, "metric_id 不能为空"},
      {"delete id with slash", [&] { return runMetricDelete("a/b", opts, env); },
       "metric_id 不能包含 / ? #"},
      {"delete id with hash", [&] { return runMetricDelete("a#b", opts, env); },
       "metric_id 不能包含 / ? #"},
  };
  for (const Case& c : cases) {
    auto got = c.run();
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }

  // --replace bodies: the filter check comes first, then identity fields.
  const std::pair<MetricFlags*, std::string> replaced[] = {
      {&bizNoFilter, "BIZ_CONDITION 衍生指标必须提供顶层 filter"},
      {&noDesc, "业务口径 desc 不能为空"},
      {&badName, "指标名称 name 只能包含中文、英文字母、数字和下划线"},
  };
  for (auto& [o, want] : replaced) {
    // Without replace an edit would have to read the stored metric first. With it the --set values
    // form the whole body and can be checked locally.
    o->replace = true;
    auto edited = runMetricEdit("m1", *o, env);
    ASSERT_FALSE(edited) << want;
    EXPECT_EQ(edited.error().message(), want);
    // The same values go through create on a copy and must give the same message. Create asks for
    // --file or --stdin, so the input supplies an empty object that adds no field of its own.
    MetricFlags create = *o;
    create.stdinBody = true;
    in.clear();
    in.str("{}");
    auto created = runMetricCreate(create, env);
    ASSERT_FALSE(created) << want;
    EXPECT_EQ(created.error().message(), want);
  }
  // Covers all the runs above: each was turned down before a client was even asked for.
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(MetricLifecycleTest, CreateFailureIsWrapped) {
  route("POST", at(kAtomic, "/save-precheck"), "{}");
  // The transport failure here and the failure envelope below must come out with the same prefix,
  // so a user sees which step failed in either case.
  transport->failWith("POST", kAtomic, Error("CLI fetch 失败: 502"));
  input(R"({"name":"n","desc":"d"})");
  auto got = runMetricCreate(opts, env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "新建指标失败: CLI fetch 失败: 502");

  reset();
  // Only the create route changes. The precheck route from the first half is still in place after
  // the reset.
  route("POST", kAtomic, R"({"success":false,"error":{"message":"名称重复"}})");
  input(R"({"name":"n","desc":"d"})");
  got = runMetricCreate(opts, env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "新建指标失败: 名称重复");
}

// ---- edit

constexpr const char* kStoredDetail =
    R"({"success":true,"data":{"id":"m1","name":"销售额","desc":"旧口径","engName":"gmv",)"
    R"("applicableDims":["f1"],"bizAttrs":[],"publish":true,"n":12345678901234567890}})";

TEST_F(MetricLifecycleTest, EditMergesPatchOntoStoredDetail) {
  // The stored n, 12345678901234567890, is above the signed 64-bit maximum of 9223372036854775807
  // but fits an unsigned one. It must come back digit for digit, which it would not after a trip
  // through a double.
  route("GET", at(kMetrics, "/m1"), kStoredDetail);
  route("POST", at(kAtomic, "/save-precheck"), R"({"data":{"conflicts":[]}})");
  route("POST", at(kAtomic, "/m1/validate-update-impact"),
        R"({"data":{"hasChanged":true,"affectedMetrics":[]}})");
  route("POST", at(kAtomic, "/m1"), R"({"success":true,"data":{"id":"m1","version":2}})");
  // The patch replaces desc and, through null, removes engName from the merged body. Fields that
  // it does not name keep their stored values.
  opts.set = {"desc=新口径", "engName=null"};
  ASSERT_TRUE(runMetricEdit(" m1 ", opts, env));
  const std::string merged = R"({"applicableDims":["f1"],"bizAttrs":[],"desc":"新口径","id":"m1",)"
                             R"("n":12345678901234567890,"name":"销售额","publish":true})";
  // The precheck body alone carries metricId. The other two requests name the metric in their path
  // and must send the merged body without it.
  const std::string withID =
      R"({"applicableDims":["f1"],"bizAttrs":[],"desc":"新口径","id":"m1","metricId":"m1",)"
      R"("n":12345678901234567890,"name":"销售额","publish":true})";
  // The order matters: the patch needs the stored detail, and both checks must be done before the
  // write. The blanks around the id are gone from all the paths.
  EXPECT_EQ(calls(), (Strings{at("GET ", at(kMetrics, "/m1")),
                              at("POST ", at(kAtomic, "/save-precheck ")) + withID,
                              at("POST ", at(kAtomic, "/m1/validate-update-impact ")) + merged,
                              at("POST ", at(kAtomic, "/m1 ")) + merged}));
  EXPECT_EQ(printed(), R"({"id":"m1","version":2})");
  EXPECT_EQ(clientsMade, 1);
}

TEST_F(MetricLifecycleTest, EditPatchFromFileAndSetTogether) {
  route("GET", at(kMetrics, "/m1"), kStoredDetail);
  // The null takes applicableDims out, and publish false replaces the stored true. The publish
  // rule looks at the merged body, which is why the plan below has no precheck step. The --set
  // value for name joins the same patch.
  input(R"({"desc":"文件口径","publish":false,"applicableDims":null})");
  opts.set = {"name=销售额2"};
  opts.dryRun = true;
  ASSERT_TRUE(runMetricEdit("m1", opts, env));
  EXPECT_EQ(printed(),
            R"({"body":{"bizAttrs":[],"desc":"文件口径","engName":"gmv","id":"m1",)"
            R"("n":12345678901234567890,"name":"销售额2","publish":false},"confirm":false,)"
            R"("dryRun":true,"steps":[{"method":"GET","path":"/api/metric-platform/metrics/m1"},)"
            R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/m1/)"
            R"(validate-update-impact"},)"
            R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/m1"}]})");
  // The dry run reads the detail, and writes nothing.
  EXPECT_EQ(calls(), (Strings{at("GET ", at(kMetrics, "/m1"))}));
}

TEST_F(MetricLifecycleTest, EditImpactDecides) {
  struct Case {
    const char* name;
    const char* impact;
    bool confirm;
    bool updated;
  };
  // The table crosses the impact answer with confirm. An update goes through when hasChanged is
  // false, whatever is listed as affected, or when confirm is given; otherwise a listed card stops
  // it.
  const Case cases[] = {
      {"unchanged with affected metrics", R"({"data":{"hasChanged":false,"affectedMetrics":[1]}})",
       false, true},
      {"changed with cards", R"({"data":{"hasChanged":true,"affectedCards":[{"id":"c1"}]}})", false,
       false},
      {"hasChanged absent with cards", R"({"data":{"affectedCards":[{"id":"c1"}]}})", false, false},
      {"changed with cards, confirmed", R"({"data":{"hasChanged":true,"affectedCards":[1]}})", true,
       true},
  };
  for (const Case& c : cases) {
    reset();
    route("POST", at(kAtomic, "/save-precheck"), "{}");
    route("POST", at(kAtomic, "/m1/validate-update-impact"), c.impact);
    route("POST", at(kAtomic, "/m1"), R"({"data":{"ok":true}})");
    input(R"({"name":"n","desc":"d"})");
    // A full replacement needs no stored detail, so there is no GET and the impact check is the
    // second request, at index 1.
    opts.replace = true;
    opts.confirm = c.confirm;
    ASSERT_TRUE(runMetricEdit("m1", opts, env)) << c.name;
    // The impact check runs with --confirm too.
    ASSERT_GE(calls().size(), 2u) << c.name;
    EXPECT_EQ(calls()[1],
              at("POST ", at(kAtomic, R"(/m1/validate-update-impact {"desc":"d","name":"n"})")));
    // Three requests are precheck, impact check and update; two mean that the update was held
    // back.
    EXPECT_EQ(calls().size(), c.updated ? 3u : 2u) << c.name;
    if (c.updated) {
      EXPECT_EQ(printed(), R"({"ok":true})") << c.name;
    } else {
      // The report shows the unwrapped data and not the envelope around it.
      const json impact = J(c.impact)["data"];
      json want = {{"updated", false},
                   {"blocked", true},
                   {"stage", "validate-update-impact"},
                   {"message", "编辑会影响下游指标或卡片。确认继续请重新执行并追加 --confirm"},
                   {"impact", impact}};
      EXPECT_EQ(printed(), jsonx::compact(want)) << c.name;
    }
  }
}

TEST_F(MetricLifecycleTest, EditBlockedByPrecheckAskesNoImpact) {
  // A precheck finding ends the edit at once, so no impact route is set up. The precheck body
  // holds metricId here as well, although the input did not have it.
  route("POST", at(kAtomic, "/save-precheck"), R"({"data":{"duplicateNames":["n"]}})");
  input(R"({"name":"n","desc":"d"})");
  opts.replace = true;
  ASSERT_TRUE(runMetricEdit("m1", opts, env));
  EXPECT_EQ(
      calls(),
      (Strings{
          at("POST ", at(kAtomic, R"(/save-precheck {"desc":"d","metricId":"m1","name":"n"})"))}));
  EXPECT_EQ(
      printed(),
      R"({"blocked":true,"message":"指标保存前校验发现口径冲突。确认继续请重新执行并追加 --confirm",)"
      R"("precheck":{"duplicateNames":["n"]},"stage":"save-precheck","updated":false})");
}

TEST_F(MetricLifecycleTest, EditReplaceDryRunMakesNoRequest) {
  input(R"({"name":"n","desc":"d"})");
  opts.replace = true;
  opts.dryRun = true;
  // Blanks at the ends of the id are trimmed and the one inside is kept. The plan shows the id as
  // typed, without escapes. With replace and no bizAttrs there is nothing to read, so no client is
  // made.
  ASSERT_TRUE(runMetricEdit(" m 1 ", opts, env));
  EXPECT_EQ(
      printed(),
      R"({"body":{"desc":"d","name":"n"},"confirm":false,"dryRun":true,"steps":[)"
      R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/save-precheck"},)"
      R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/m 1/)"
      R"(validate-update-impact"},)"
      R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/m 1"}]})");
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(MetricLifecycleTest, EditFailedDetailOrCheckWritesNothing) {
  struct Case {
    const char* name;
    const char* detail;
    const char* precheck;
    const char* impact;
    std::string want;
  };
  // The cases move the failure from the detail read to the precheck and then to the impact check.
  // The expected texts are prefixes, so the parser's own wording after the one for unparsable text
  // stays open.
  const Case cases[] = {
      {"detail envelope", R"({"success":false,"error":{"message":"指标不存在"}})", "{}", "{}",
       "获取指标详情失败: 指标不存在"},
      {"detail unparsable", "oops", "{}", "{}", "解析指标详情响应失败: "},
      // A successful answer that holds no metric: merging the patch into the
      // envelope would drop every stored field.
      {"detail data null", R"({"success":true,"data":null})", "{}", "{}",
       "获取指标详情失败: 指标不存在或响应为空"},
      {"detail data empty", R"({"success":true,"data":{}})", "{}", "{}",
       "获取指标详情失败: 指标不存在或响应为空"},
      {"detail response not an object", R"({"result":"ok","response":[]})", "{}", "{}",
       "获取指标详情失败: 指标不存在或响应为空"},
      {"detail null", "null", "{}", "{}", "获取指标详情失败: 指标不存在或响应为空"},
      {"precheck envelope", kStoredDetail, R"({"result":"error","message":"x"})", "{}",
       R"(指标保存前校验失败: 服务端返回 result="error"; 响应: {"result":"error","message":"x"})"},
      {"impact envelope", kStoredDetail, "{}", R"({"success":false,"error":{"message":"超时"}})",
       "编辑影响校验失败: 超时"},
  };
  for (const Case& c : cases) {
    reset();
    route("GET", at(kMetrics, "/m1"), c.detail);
    route("POST", at(kAtomic, "/save-precheck"), c.precheck);
    route("POST", at(kAtomic, "/m1/validate-update-impact"), c.impact);
    route("POST", at(kAtomic, "/m1"), R"({"data":{}})");
    opts.set = {"desc=新"};
    auto got = runMetricEdit("m1", opts, env);
    ASSERT_FALSE(got) << c.name;
    EXPECT_THAT(got.error().message(), StartsWith(c.want)) << c.name;
    for (const std::string& call : calls()) {
      // The trailing space picks out the update itself, whose path is followed by a body. Without
      // it the impact check, whose path continues with a slash, would match too. Calling rfind
      // from position 0 tests for a prefix.
      EXPECT_NE(call.rfind(at("POST ", at(kAtomic, "/m1 ")), 0), 0u) << c.name << ": " << call;
    }
    EXPECT_EQ(out.str(), "") << c.name;
  }
  // A transport failure of the detail read.
  reset();
  // This takes the place of the GET route from the loop. The patch set there is still in opts, so
  // the command has content to edit and gets as far as the read.
  transport->failWith("GET", at(kMetrics, "/m1"), Error("CLI fetch 失败: 404"));
  auto got = runMetricEdit("m1", opts, env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "获取指标详情失败: CLI fetch 失败: 404");
}

TEST_F(MetricLifecycleTest, EditEscapesTheIdInRequests) {
  // The id is sent as percent-encoded UTF-8: three bytes for each of the two characters, then %20
  // for the space and a plain 1. The printed plan keeps the readable form.
  route("GET", at(kMetrics, "/%E6%8C%87%E6%A0%87%201"), kStoredDetail);
  opts.set = {"desc=x"};
  opts.dryRun = true;
  ASSERT_TRUE(runMetricEdit("指标 1", opts, env));
  EXPECT_EQ(calls(), (Strings{at("GET ", at(kMetrics, "/%E6%8C%87%E6%A0%87%201"))}));
  EXPECT_EQ(J(out.str())["steps"][0]["path"], at(kMetrics, "/指标 1"));
}

// ---- delete

TEST_F(MetricLifecycleTest, DeleteOutcomes) {
  struct Case {
    const char* name;
    const char* impact;
    bool confirm;
    std::string wantOut;
    bool deleteSent;
  };
  // A metric in use is not deleted even with confirm; a free one is deleted only with it. All of
  // these outcomes, refusals included, return a good status and differ in what is printed. The
  // last case shows that the lists may also stand at the top level, without an envelope.
  const Case cases[] = {
      {"used by a card, confirmed",
       R"({"data":{"affectedMetrics":[],"affectedCards":[{"id":"c1"}]}})", true,
       R"({"deletable":false,"impact":{"affectedCards":[{"id":"c1"}],"affectedMetrics":[]},)"
       R"("message":"指标已被下游指标或卡片使用，暂无法删除"})",
       false},
      {"used by a metric", R"({"data":{"affectedMetrics":[{"id":"m2"}]}})", false,
       R"({"deletable":false,"impact":{"affectedMetrics":[{"id":"m2"}]},)"
       R"("message":"指标已被下游指标或卡片使用，暂无法删除"})",
       false},
      {"free, not confirmed", R"({"data":{"affectedMetrics":[],"affectedCards":[]}})", false,
       R"({"deletable":true,"deleted":false,"impact":{"affectedCards":[],"affectedMetrics":[]},)"
       R"("message":"删除影响校验通过。确认删除请重新执行并追加 --confirm"})",
       false},
      {"free, confirmed", R"({"success":true,"data":{"affectedMetrics":[],"affectedCards":[]}})",
       true, R"({"deleted":true})", true},
      {"free, answered without the envelope", R"({"affectedMetrics":[],"affectedCards":[]})", true,
       R"({"deleted":true})", true},
  };
  for (const Case& c : cases) {
    reset();
    route("GET", at(kMetrics, "/m1/validate-delete-impact"), c.impact);
    // The delete is answered in all the cases, so one sent by mistake would show up in the request
    // list.
    route("POST", at(kMetrics, "/m1/delete"), R"({"success":true,"data":{"deleted":true}})");
    opts.confirm = c.confirm;
    ASSERT_TRUE(runMetricDelete(" m1 ", opts, env)) << c.name;
    Strings want{at("GET ", at(kMetrics, "/m1/validate-delete-impact"))};
    if (c.deleteSent) want.push_back(at("POST ", at(kMetrics, "/m1/delete")));
    EXPECT_EQ(calls(), want) << c.name;
    EXPECT_EQ(printed(), c.wantOut) << c.name;
  }
}

TEST_F(MetricLifecycleTest, DeleteFailedImpactCheckDeletesNothing) {
  struct Case {
    const char* name;
    // A Result can hold an answer or a transport error, and the loop below registers the route to
    // match.
    Result<std::string> impact;
    std::string want;
  };
  const Case cases[] = {
      {"envelope error", std::string(R"({"success":false,"error":{"message":"无权限"}})"),
       "删除影响校验失败: 无权限"},
      {"success false", std::string(R"({"success":false})"),
       R"(删除影响校验失败: 服务端返回 success=false; 响应: {"success":false})"},
      {"unparsable", std::string("<html>"), "解析删除影响校验响应失败: "},
      {"transport", std::unexpected(Error("CLI fetch 失败: 500")),
       "删除影响校验失败: CLI fetch 失败: 500"},
  };
  // With confirm set, the failed check is the only thing left that can stop the delete.
  opts.confirm = true;
  for (const Case& c : cases) {
    reset();
    if (c.impact) {
      route("GET", at(kMetrics, "/m1/validate-delete-impact"), *c.impact);
    } else {
      transport->failWith("GET", at(kMetrics, "/m1/validate-delete-impact"), c.impact.error());
    }
    route("POST", at(kMetrics, "/m1/delete"), R"({"success":true})");
    auto got = runMetricDelete("m1", opts, env);
    ASSERT_FALSE(got) << c.name;
    EXPECT_THAT(got.error().message(), StartsWith(c.want)) << c.name;
    EXPECT_EQ(calls(), (Strings{at("GET ", at(kMetrics, "/m1/validate-delete-impact"))})) << c.name;
    EXPECT_EQ(out.str(), "") << c.name;
  }

  reset();
  route("GET", at(kMetrics, "/m1/validate-delete-impact"), R"({"affectedMetrics":[],"affectedCards":[]})");
  // Here the check passes and the delete itself is refused, which gets a different prefix. The
  // confirm flag set before the loop still holds.
  route("POST", at(kMetrics, "/m1/delete"), R"({"success":false,"error":{"message":"锁定"}})");
  auto got = runMetricDelete("m1", opts, env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "删除指标失败: 锁定");
}

TEST_F(MetricLifecycleTest, DeleteRefusesAnImpactAnswerItCannotRead) {
  // Only both lists, present and lists, say that nothing depends on the
  // metric; anything else stops a permanent delete, --confirm or not.
  const char* unreadable[] = {
      R"({"success":true,"data":null})",
      R"({"success":true,"data":{}})",
      R"({"success":true})",
      "{}",
      "null",
      "[]",
      R"({"data":{"affectedMetrics":[]}})",
      R"({"data":{"affectedCards":[]}})",
      R"({"data":{"affectedMetrics":null,"affectedCards":[]}})",
      R"({"data":{"affectedMetrics":[],"affectedCards":0}})",
      R"({"data":{"affectedMetrics":"","affectedCards":{}}})",
  };
  for (const char* impact : unreadable) {
    // The answer must be refused with and without confirm. If it were not, a run without the flag
    // would report the metric as deletable. For the null list, hasMetricDeleteAffectedResources
    // finds nothing affected, so that predicate alone would let the delete through.
    for (bool confirm : {true, false}) {
      reset();
      route("GET", at(kMetrics, "/m1/validate-delete-impact"), impact);
      route("POST", at(kMetrics, "/m1/delete"), R"({"success":true,"data":{"deleted":true}})");
      opts.confirm = confirm;
      auto got = runMetricDelete("m1", opts, env);
      ASSERT_FALSE(got) << impact;
      EXPECT_EQ(got.error().message(),
                "删除影响校验响应缺少 affectedMetrics 或 affectedCards 列表，无法确认指标未被下游指标或"
                "卡片使用，未执行删除")
          << impact;
      EXPECT_EQ(calls(), (Strings{at("GET ", at(kMetrics, "/m1/validate-delete-impact"))})) << impact;
      EXPECT_EQ(out.str(), "") << impact;
    }
  }
}

// A delete plan lists only what the given flags would lead to: the check alone without confirm,
// and the delete after it with confirm. The check is not sent, so the plan says nothing about
// whether the metric is in use.
TEST_F(MetricLifecycleTest, DeleteDryRun) {
  opts.dryRun = true;
  ASSERT_TRUE(runMetricDelete(" m1 ", opts, env));
  EXPECT_EQ(printed(), R"({"confirm":false,"dryRun":true,"steps":[{"method":"GET","path":)"
                       R"("/api/metric-platform/metrics/m1/validate-delete-impact"}]})");
  // Clearing the output is enough between the two runs, since a dry run of delete records no
  // requests.
  out.str("");
  opts.confirm = true;
  ASSERT_TRUE(runMetricDelete("m1", opts, env));
  EXPECT_EQ(printed(), R"({"confirm":true,"dryRun":true,"steps":[{"method":"GET","path":)"
                       R"("/api/metric-platform/metrics/m1/validate-delete-impact"},)"
                       R"({"method":"POST","path":"/api/metric-platform/metrics/m1/delete"}]})");
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace zururirodo::commands
