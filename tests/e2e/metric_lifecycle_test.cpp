// `create`, `edit` and `delete` against the fake sibling CLI: the exact
// requests sent (method, path, compact body), what is printed, and the
// checks that stop a command before it writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "jsonx/jsonx.h"

namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Reads and deletes go under kMetrics, while creates, edits and their checks go under kAtomic.
// kPrecheck is built from kAtomic, so their order of definition matters.
const std::string kMetrics = "/api/metric-platform/metrics";
const std::string kAtomic = "/api/metric-platform/metrics/atomic-metrics";
const std::string kPrecheck = kAtomic + "/save-precheck";

// The printed JSON as one compact line (keys sorted).
std::string compactOut(const std::string& out) {
  auto v = zururirodo::jsonx::parse(out);
  // Output that is not JSON comes back with a marker, so the comparison fails and shows the raw
  // text.
  return v ? zururirodo::jsonx::compact(*v) : "unparsable: " + out;
}

// One request as "METHOD path" plus " body" when the sibling got one on
// standard input (argv must then end with --stdin).
std::string request(const zrtest::Invocation& call) {
  // For example, argv {"fetch","POST","/p","--stdin"} with {"a":1} on standard input gives the
  // line: POST /p {"a":1}.
  std::string line;
  for (std::size_t i = 0; i < call.argv.size(); ++i) {
    // Only a leading "fetch" is dropped. Another subcommand would stay in the line and make the
    // comparison fail.
    if (i == 0 && call.argv[0] == "fetch") continue;
    // Skipped only in last place; anywhere else the flag stays visible in the result.
    if (call.argv[i] == "--stdin" && i + 1 == call.argv.size()) continue;
    if (!line.empty()) line += " ";
    line += call.argv[i];
  }
  const bool withStdin = !call.argv.empty() && call.argv.back() == "--stdin";
  if (withStdin) line += " " + call.stdinText;
  return line;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder, empty
// route table and empty log. Within one test the log accumulates, which is why tests with several
// steps call clearLog before checking requests() again.
class MetricLifecycle : public ::testing::Test {
 protected:
  zrtest::FakeSibling fake;

  Strings requests() const {
    Strings out;
    for (const auto& call : fake.invocations()) out.push_back(request(call));
    return out;
  }

  // Runs a command that must fail before anything is sent.
  void expectStopped(const Strings& args, const std::string& error, zrtest::RunOptions opts = {}) {
    zrtest::expectStoppedBeforeSending(fake, args, error, std::move(opts));
  }
};

// A conflict found by the precheck is a normal result, not an error: the command exits 0, prints
// blocked and sends no create request. With --confirm the precheck is still sent, but its
// conflicts no longer stop the create.
TEST_F(MetricLifecycle, CreateBlockedByPrecheckThenCreatedWithConfirm) {
  fake.addRoute("POST", kPrecheck,
                R"({"success":true,"data":{"conflictMetrics":[{"id":"m2","name":"销售额"}]}})");
  fake.addRoute("POST", kAtomic, R"({"success":true,"data":{"id":"m9","name":"销售额"}})");
  const std::string file = fake.dir().write(
      "metric.json", R"({ "name": " 销售额 ", "desc": "核心口径", "n": 12345678901234567890 })");
  // Keys come out sorted while values must pass through unchanged. 12345678901234567890 is above
  // the signed 64-bit maximum of 9223372036854775807, so it shows that large integers are not
  // rounded or turned into floating point. The spaces around the name are also kept in the body.
  const std::string sent = R"({"desc":"核心口径","n":12345678901234567890,"name":" 销售额 "})";

  auto r = fake.run({"create", "--file", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compared byte for byte rather than through compactOut, to pin the two-space indentation and
  // the final newline as well.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"blocked\": true,\n"
            "  \"created\": false,\n"
            "  \"message\": \"指标保存前校验发现口径冲突。确认继续请重新执行并追加 --confirm\",\n"
            "  \"precheck\": {\n"
            "    \"conflictMetrics\": [\n"
            "      {\n"
            "        \"id\": \"m2\",\n"
            "        \"name\": \"销售额\"\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"stage\": \"save-precheck\"\n"
            "}\n");
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  // Checks the raw argv because request() strips "fetch" and "--stdin".
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "POST", kPrecheck, "--stdin"}));
  EXPECT_EQ(calls[0].stdinText, sent);
  EXPECT_EQ(calls[0].env["NORVANE_REQUEST_COMMAND"], "create");

  // Leaves only the confirmed run's calls in the log for the comparison below.
  fake.clearLog();
  r = fake.run({"create", "--file", file, "--confirm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(requests(),
            (Strings{"POST " + kPrecheck + " " + sent, "POST " + kAtomic + " " + sent}));
  // A successful create prints only the data member of the response, without the success wrapper.
  EXPECT_EQ(r.out, "{\n  \"id\": \"m9\",\n  \"name\": \"销售额\"\n}\n");
}

// Values given to --set are read as JSON where they can be: publish=false arrives as a boolean,
// and the dotted key config.enabled builds a nested object. A metric with publish set to false is
// created without the precheck, even without --confirm.
TEST_F(MetricLifecycle, CreateFromStdinWithSetAndPublishFalseSkipsThePrecheck) {
  fake.addRoute("POST", kAtomic, R"({"success":true,"data":{"id":"m9"}})");
  auto r = fake.run({"create", "--stdin", "--set", "publish=false", "--set", "config.enabled=true"},
                    {.stdinData = R"({"name":"销售额","desc":"口径"})"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      requests(),
      (Strings{"POST " + kAtomic +
               R"( {"config":{"enabled":true},"desc":"口径","name":"销售额","publish":false})"}));
  EXPECT_EQ(compactOut(r.out), R"({"id":"m9"})");
}

// --confirm accepts conflicts but not a precheck that itself failed. With success false the
// command exits 1 and puts the server's message after its own prefix.
TEST_F(MetricLifecycle, FailedPrecheckIsAnErrorAndNothingIsCreated) {
  fake.addRoute("POST", kPrecheck, R"({"success":false,"error":{"message":"口径服务异常"}})");
  // The create route would answer if called, so it is the request list, not a missing route, that
  // shows the command stopped.
  fake.addRoute("POST", kAtomic, R"({"success":true,"data":{"id":"m9"}})");
  auto r = fake.run({"create", "--stdin", "--confirm"},
                    {.stdinData = R"({"name":"销售额","desc":"口径"})"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: 指标保存前校验失败: 口径服务异常\n");
  EXPECT_EQ(requests(), (Strings{"POST " + kPrecheck + R"( {"desc":"口径","name":"销售额"})"}));
}

// An edit with --set reads the stored metric, merges the changes into it, runs the precheck and
// the impact check, and then saves. The whole merged object is sent, not just the changed fields.
TEST_F(MetricLifecycle, EditMergesSetPatchOntoStoredDetail) {
  fake.addRoute("GET", kMetrics + "/m1",
                R"({"success":true,"data":{"id":"m1","name":"销售额","desc":"旧口径",)"
                R"("engName":"gmv","publish":true,"applicableDims":["f1"]}})");
  fake.addRoute("POST", kPrecheck, R"({"success":true,"data":{"conflictMetrics":[]}})");
  // An affected metric is listed but hasChanged is false, and the edit goes ahead without
  // --confirm.
  fake.addRoute("POST", kAtomic + "/m1/validate-update-impact",
                R"({"success":true,"data":{"hasChanged":false,"affectedMetrics":[{"id":"m3"}]}})");
  fake.addRoute("POST", kAtomic + "/m1", R"({"success":true,"data":{"id":"m1","version":3}})");

  // The spaces around the id are trimmed before it goes into the paths. desc=新口径 is not valid JSON
  // and is taken as a string, while engName=null removes the stored key instead of sending null.
  auto r = fake.run({"edit", " m1 ", "--set", "desc=新口径", "--set", "engName=null"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string body =
      R"({"applicableDims":["f1"],"desc":"新口径","id":"m1","name":"销售额","publish":true})";
  // Only the precheck body carries the extra metricId; the impact check and the save get the
  // merged body without it.
  const std::string precheckBody =
      R"({"applicableDims":["f1"],"desc":"新口径","id":"m1","metricId":"m1","name":"销售额",)"
      R"("publish":true})";
  EXPECT_EQ(requests(),
            (Strings{"GET " + kMetrics + "/m1", "POST " + kPrecheck + " " + precheckBody,
                     "POST " + kAtomic + "/m1/validate-update-impact " + body,
                     "POST " + kAtomic + "/m1 " + body}));
  auto calls = fake.invocations();
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kMetrics + "/m1"}));
  EXPECT_EQ(calls[0].env["NORVANE_REQUEST_COMMAND"], "edit");
  EXPECT_EQ(compactOut(r.out), R"({"id":"m1","version":3})");
}

// With --replace the file is the complete new body, so no detail is read and no GET appears among
// the requests. A reported change in the impact check stops the edit with exit code 0 until
// --confirm is given.
TEST_F(MetricLifecycle, EditBlockedByImpactUnlessConfirmed) {
  // Data without a conflictMetrics member counts as no conflict, so the run continues to the
  // impact check.
  fake.addRoute("POST", kPrecheck, R"({"success":true,"data":{}})");
  fake.addRoute("POST", kAtomic + "/m1/validate-update-impact",
                R"({"success":true,"data":{"hasChanged":true,"affectedCards":[{"id":"c1"}]}})");
  fake.addRoute("POST", kAtomic + "/m1", R"({"success":true,"data":{"id":"m1"}})");
  const std::string file = fake.dir().write("m1.json", R"({"name":"n","desc":"d"})");

  auto r = fake.run({"edit", "m1", "--replace", "--file", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(compactOut(r.out),
            R"({"blocked":true,"impact":{"affectedCards":[{"id":"c1"}],"hasChanged":true},)"
            R"("message":"编辑会影响下游指标或卡片。确认继续请重新执行并追加 --confirm",)"
            R"("stage":"validate-update-impact","updated":false})");
  // The blocked run has already sent both checks; only the final POST that would save is absent.
  EXPECT_EQ(requests(),
            (Strings{"POST " + kPrecheck + R"( {"desc":"d","metricId":"m1","name":"n"})",
                     "POST " + kAtomic + R"(/m1/validate-update-impact {"desc":"d","name":"n"})"}));

  // The confirmed run repeats both checks before saving instead of relying on the earlier run.
  fake.clearLog();
  r = fake.run({"edit", "m1", "--replace", "--file", file, "--confirm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(requests(),
            (Strings{"POST " + kPrecheck + R"( {"desc":"d","metricId":"m1","name":"n"})",
                     "POST " + kAtomic + R"(/m1/validate-update-impact {"desc":"d","name":"n"})",
                     "POST " + kAtomic + R"(/m1 {"desc":"d","name":"n"})"}));
  EXPECT_EQ(compactOut(r.out), R"({"id":"m1"})");
}

// An edit that cannot read the stored detail has nothing to merge into, so it must end before the
// checks and the save.
TEST_F(MetricLifecycle, EditWithFailedDetailReadWritesNothing) {
  fake.addRoute("GET", kMetrics + "/m1", R"({"success":false,"error":{"message":"指标不存在"}})");
  // The prefix match covers the precheck, the impact check and the save, so any POST sent by
  // mistake would succeed and show up in the request list.
  fake.addRoute(json{
      {"method", "POST"}, {"path", kAtomic}, {"match", "prefix"}, {"json", {{"success", true}}}});
  auto r = fake.run({"edit", "m1", "--set", "desc=x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: 获取指标详情失败: 指标不存在\n");
  EXPECT_EQ(requests(), (Strings{"GET " + kMetrics + "/m1"}));
}

// Unlike an edit, a delete with dependents cannot be forced: both argument lists give the same
// output and send only the impact check. The refusal still exits 0.
TEST_F(MetricLifecycle, DeleteRefusedWhileACardDependsEvenWithConfirm) {
  fake.addRoute(
      "GET", kMetrics + "/m1/validate-delete-impact",
      R"({"success":true,"data":{"affectedMetrics":[],"affectedCards":[{"id":"c1","name":"看板"}]}})");
  fake.addRoute("POST", kMetrics + "/m1/delete", R"({"success":true,"data":{}})");
  for (const Strings& args : {Strings{"delete", "m1", "--confirm"}, Strings{"delete", "m1"}}) {
    // Each pass must see exactly one call, so the previous pass's log is removed first.
    fake.clearLog();
    auto r = fake.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(compactOut(r.out),
              R"({"deletable":false,"impact":{"affectedCards":[{"id":"c1","name":"看板"}],)"
              R"("affectedMetrics":[]},"message":"指标已被下游指标或卡片使用，暂无法删除"})");
    auto calls = fake.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kMetrics + "/m1/validate-delete-impact"}));
    EXPECT_EQ(calls[0].stdinText, "");
  }
}

// Without --confirm a delete stops after a clean impact check and reports deletable true with
// deleted false. With it, the check runs again and the delete follows.
TEST_F(MetricLifecycle, DeleteFreeMetric) {
  // The id "m 1" is percent-encoded in the request path, so the routes are registered as m%201.
  fake.addRoute("GET", kMetrics + "/m%201/validate-delete-impact",
                R"({"success":true,"data":{"affectedMetrics":[],"affectedCards":[]}})");
  fake.addRoute("POST", kMetrics + "/m%201/delete", R"({"success":true,"data":{"deleted":true}})");

  auto r = fake.run({"delete", "m 1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      compactOut(r.out),
      R"({"deletable":true,"deleted":false,"impact":{"affectedCards":[],"affectedMetrics":[]},)"
      R"("message":"删除影响校验通过。确认删除请重新执行并追加 --confirm"})");
  EXPECT_EQ(requests(), (Strings{"GET " + kMetrics + "/m%201/validate-delete-impact"}));

  fake.clearLog();
  r = fake.run({"delete", "m 1", "--confirm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(requests(), (Strings{"GET " + kMetrics + "/m%201/validate-delete-impact",
                                 "POST " + kMetrics + "/m%201/delete"}));
  // After a real delete the output is the data of the delete response, not the impact report.
  EXPECT_EQ(compactOut(r.out), R"({"deleted":true})");
}

// --confirm does not override an impact check that failed. This differs from a check that succeeds
// and lists dependents, which exits 0 with a report.
TEST_F(MetricLifecycle, FailedDeleteImpactCheckIsAnErrorAndNothingIsDeleted) {
  fake.addRoute("GET", kMetrics + "/m1/validate-delete-impact",
                R"({"success":false,"error":{"message":"无权限"}})");
  fake.addRoute("POST", kMetrics + "/m1/delete", R"({"success":true})");
  auto r = fake.run({"delete", "m1", "--confirm"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: 删除影响校验失败: 无权限\n");
  EXPECT_EQ(requests(), (Strings{"GET " + kMetrics + "/m1/validate-delete-impact"}));
}

// A dry run prints the body and the steps it would take, without contacting the sibling when all
// input is local.
TEST_F(MetricLifecycle, DryRunsWriteNothing) {
  const std::string file = fake.dir().write("m.json", R"({"name":"n","desc":"d"})");
  // No sibling at all: these dry runs must not need one.
  const zrtest::RunOptions noSibling{
      .env = {"VUZOZIR_PATH=" + fake.dir().file("no-such-vuzozir"), "PATH=" + fake.dir().path()}};
  struct Case {
    Strings args;
    std::string want;
  };
  // The steps follow the options: publish=false drops the precheck, and --replace leaves out the
  // detail GET. An edit lists its save even without --confirm, since it saves when nothing blocks
  // it, whereas a delete lists its POST only with --confirm. The id " 指标 1 " is trimmed but
  // printed without percent-encoding.
  const Case cases[] = {
      {{"create", "--file", file, "--dry-run"},
       R"({"body":{"desc":"d","name":"n"},"confirm":false,"dryRun":true,"steps":[)"
       R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/save-precheck"},)"
       R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics"}]})"},
      {{"create", "--file", file, "--set", "publish=false", "--dry-run", "--confirm"},
       R"({"body":{"desc":"d","name":"n","publish":false},"confirm":true,"dryRun":true,"steps":[)"
       R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics"}]})"},
      {{"edit", " 指标 1 ", "--replace", "--file", file, "--dry-run"},
       R"({"body":{"desc":"d","name":"n"},"confirm":false,"dryRun":true,"steps":[)"
       R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/save-precheck"},)"
       R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/指标 1/)"
       R"(validate-update-impact"},)"
       R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/指标 1"}]})"},
      {{"delete", "m1", "--dry-run"},
       R"({"confirm":false,"dryRun":true,"steps":[)"
       R"({"method":"GET","path":"/api/metric-platform/metrics/m1/validate-delete-impact"}]})"},
      {{"delete", "m1", "--dry-run", "--confirm"},
       R"({"confirm":true,"dryRun":true,"steps":[)"
       R"({"method":"GET","path":"/api/metric-platform/metrics/m1/validate-delete-impact"},)"
       R"({"method":"POST","path":"/api/metric-platform/metrics/m1/delete"}]})"},
  };
  for (const Case& c : cases) {
    // Bypasses fake.run, so none of the fake's variables are passed to the child.
    auto r = zrtest::runZururirodo(c.args, noSibling);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(compactOut(r.out), c.want);
  }
}

// A dry run with --set still needs the stored detail to show the merged body, so the GET really
// happens and is also listed as a step. The stored publish value is false, which removes the
// precheck from the steps.
TEST_F(MetricLifecycle, EditDryRunReadsTheDetailOnly) {
  fake.addRoute(
      "GET", kMetrics + "/m1",
      R"({"success":true,"data":{"id":"m1","name":"销售额","desc":"旧","publish":false}})");
  auto r = fake.run({"edit", "m1", "--set", "desc=新", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(compactOut(r.out),
            R"({"body":{"desc":"新","id":"m1","name":"销售额","publish":false},"confirm":false,)"
            R"("dryRun":true,"steps":[{"method":"GET","path":"/api/metric-platform/metrics/m1"},)"
            R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/m1/)"
            R"(validate-update-impact"},)"
            R"({"method":"POST","path":"/api/metric-platform/metrics/atomic-metrics/m1"}]})");
  // The POST steps are only printed; the GET is the one request in the log.
  EXPECT_EQ(requests(), (Strings{"GET " + kMetrics + "/m1"}));
}

// Each command here must fail on its arguments or input alone, with exit code 1, the exact message
// and no sibling call.
TEST_F(MetricLifecycle, LocalChecksStopBeforeAnyRequest) {
  // A space inside the name is refused, while the spaces around it in the first create test are
  // accepted.
  const std::string badName = fake.dir().write("bad.json", R"({"name":"销售 额","desc":"d"})");
  const std::string noDesc = fake.dir().write("nodesc.json", R"({"name":"n"})");
  expectStopped({"create"}, "请指定 --file 或 --stdin");
  expectStopped({"create", "--file", badName},
                "指标名称 name 只能包含中文、英文字母、数字和下划线");
  // A dry run goes through the same body checks as a real run.
  expectStopped({"create", "--file", noDesc, "--dry-run"}, "业务口径 desc 不能为空");
  // Empty standard input is reported as a JSON parse error, not as a missing option.
  expectStopped({"create", "--stdin"}, "解析 JSON 失败: unexpected end of JSON input",
                {.stdinData = ""});
  // The check applies to the body after --set is merged in: the input alone has no deriveSetting.
  expectStopped({"create", "--stdin", "--set", "deriveSetting.advType=BIZ_CONDITION"},
                "BIZ_CONDITION 衍生指标必须提供顶层 filter",
                {.stdinData = R"({"name":"n","desc":"d"})"});
  expectStopped({"edit", "m1"}, "请通过 --file、--stdin 或 --set 指定要编辑的内容");
  // A blank --file value counts as not given, so the message is the same as with no option at all.
  expectStopped({"edit", "m1", "--file", " "}, "请通过 --file、--stdin 或 --set 指定要编辑的内容");
  // These characters would change the structure of the request path, so the id is refused before
  // the detail is read.
  expectStopped({"edit", "a/b", "--set", "desc=x"}, "metric_id 不能包含 / ? #");
  // With --replace the --set values form the whole body, so no stored name fills the gap.
  expectStopped({"edit", "m1", "--replace", "--set", "desc=x"}, "指标名称 name 不能为空");
  expectStopped({"delete", "a?b"}, "metric_id 不能包含 / ? #");
  // The id is trimmed first, so a blank one is reported as empty.
  expectStopped({"delete", " "}, "metric_id 不能为空");
}

}  // namespace
