// `batch online` / `batch offline` against the fake sibling CLI: the whole
// report, the exit status that follows it, and the exact requests sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Strings = std::vector<std::string>;

// A std::string so the tests can append ids and suffixes with +. The expected reports spell the
// same base path out literally, so changing it here means changing those texts too.
const std::string kMetrics = "/api/metric-platform/metrics";

// An atomic draft as the platform stores it: owner, time dimension and
// dimensions as objects, dataset and field as info objects, a filter whose
// conditions carry their field metadata.
constexpr const char* kAtomicDraft =
    R"({"success":true,"data":{"id":"m-ok","subType":"ATOMIC","status":"DRAFT","name":"销售额",)"
    R"("desc":"订单金额合计","businessOwner":{"uId":"u1","id":"900","name":"张三"},)"
    R"("timeDim":{"fdId":"t1","name":"日期"},"applicableDims":[{"fdId":"f1","name":"城市"},"f2"],)"
    R"("dsInfo":{"id":"ds1","name":"订单"},"fdInfos":[{"fdId":"f7","name":"金额"}],)"
    R"("publicDimensionMap":{"f1":{"id":"pd1"}},"aggrType":"SUM","creator":{"uId":"u1"},)"
    R"("filter":{"type":"condition","value":{"fdId":"f1","filterType":"in","filterValue":["杭州"],)"
    R"("dsId":"ds1","name":"城市","fdType":"STRING","metaType":"DIM"}}}})";

// What the platform's web page would send for it.
constexpr const char* kAtomicBody =
    R"({"aggrType":"SUM","applicableDimMappings":[{"fdId":"f1","publicDimensionId":"pd1"}],)"
    R"("applicableDims":["f1","f2"],"businessOwner":"u1","desc":"订单金额合计","dsId":"ds1",)"
    R"("fdId":"f7","filter":{"not":false,"type":"condition","value":{"dsId":"ds1","fdId":"f1",)"
    R"("fdType":"STRING","filterType":"IN","filterValue":["杭州"],"metaType":"DIM","name":"城市"}},)"
    R"("name":"销售额","publish":true,"subType":"ATOMIC","timeDim":"t1"})";

// GoogleTest builds a new fixture for each test, so routes and logged calls don't carry over
// between tests. A test usually registers canned replies, runs the command, then compares exit
// code, output and logged requests. The last two hold the order of work: items are handled one
// after another, in the order given.
class Batch : public ::testing::Test {
 protected:
  // Clearing its log keeps the registered routes: the confirmed run at the end of the first online
  // test still relies on the m-block draft and impact replies added before.
  zrtest::FakeSibling fake;

  // The error texts passed in leave out the "Error: " prefix and the line break that the stderr
  // comparisons in the other tests spell out.
  void expectStopped(const Strings& args, const std::string& error) {
    zrtest::expectStoppedBeforeSending(fake, args, error);
  }

  // Flattens each logged call to one line, so a whole request sequence compares as a list of
  // strings. Stdin and environment are not part of the line, and tests that care about them check
  // them separately.
  static Strings argvOf(const std::vector<zrtest::Invocation>& calls) {
    Strings out;
    for (const auto& c : calls) {
      std::string line;
      // The separator is empty for the first argument, so {"fetch", "GET", "/x"} becomes "fetch
      // GET /x" with no leading space.
      for (const auto& a : c.argv) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }
};

// Four metrics end in four different ways: updated, blocked by impact, refused by the server, and
// unsupported type. A blocked or failed item must not stop the ones after it, and the exit status
// is decided after the whole report is printed.
TEST_F(Batch, OnlineReportsEveryOutcomeAndFailsAfterIt) {
  // The atomic type is the one that goes through save-precheck first. No conflicts, no duplicate
  // name and hasChanged false let it pass on to the update.
  fake.addRoute("GET", kMetrics + "/m-ok?fromDraft=true", kAtomicDraft);
  fake.addRoute("POST", kMetrics + "/atomic-metrics/m-ok/save-precheck",
                R"({"success":true,"data":{"conflictMetrics":[],"duplicateName":false}})");
  fake.addRoute("POST", kMetrics + "/atomic-metrics/m-ok/validate-update-impact",
                R"({"success":true,"data":{"hasChanged":false}})");
  fake.addRoute("POST", kMetrics + "/atomic-metrics/m-ok", R"({"success":true,"data":{"id":"m-ok"}})");

  // The lower-case subType still selects the composite path and is reported as COMPOSITE, while
  // the request body keeps the draft's own spelling "composite".
  fake.addRoute("GET", kMetrics + "/m-block?fromDraft=true",
                R"({"data":{"id":"m-block","subType":"composite","name":"利润率","desc":"利润/收入",)"
                R"("formula":"[m1]/[m2]","businessOwner":"u2"}})");
  // hasChanged true without --confirm ends this item as blocked. The reply's data becomes the
  // item's detail, so the user can see which cards are affected.
  fake.addRoute("POST", kMetrics + "/composite-metrics/m-block/validate-update-impact",
                R"({"success":true,"data":{"hasChanged":true,"affectedCards":[{"id":"c1","name":"看板"}]}})");

  // The draft holds its base metric as an object; the request carries just that object's id, as
  // baseMetricId "m-ok".
  fake.addRoute("GET", kMetrics + "/m-fail?fromDraft=true",
                R"({"data":{"id":"m-fail","subType":"DERIVED","name":"近7天销售额","desc":"近7天",)"
                R"("baseMetric":{"id":"m-ok","name":"销售额"}}})");
  // Data without hasChanged counts as no impact, so this item reaches its update without
  // --confirm.
  fake.addRoute("POST", kMetrics + "/derived-metrics/m-fail/validate-update-impact",
                R"({"success":true,"data":{}})");
  // The fake call itself works but the body says success false. That must count as a failure, and
  // the response is quoted in the item's message.
  fake.addRoute("POST", kMetrics + "/derived-metrics/m-fail", R"({"success":false,"data":null})");

  // " shortcut " is trimmed and upper-cased before the type is chosen. The type has no online
  // path, so the item fails at prepare-payload after its draft read, with no POST.
  fake.addRoute("GET", kMetrics + "/m-quick?fromDraft=true",
                R"({"data":{"id":"m-quick","subType":" shortcut ","name":"快捷","desc":"x"}})");

  // Five ids give four requested items: " m-fail " is trimmed, and the second m-ok is dropped as a
  // duplicate, leaving the first one's position.
  auto r = fake.run({"batch", "online", "--id", "m-ok", "--id", "m-block", "--id", " m-fail ",
                     "--id", "m-quick", "--id", "m-ok"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 批量指标操作未全部成功\n");
  // The full report goes to stdout even though the exit code is 1. The counts add up to the
  // requested number: 1 succeeded + 2 failed + 1 blocked + 0 planned = 4.
  EXPECT_EQ(r.out, R"({
  "schemaVersion": "1.0",
  "operation": "online",
  "dryRun": false,
  "requested": 4,
  "succeeded": 1,
  "failed": 2,
  "blocked": 1,
  "planned": 0,
  "items": [
    {
      "id": "m-ok",
      "subType": "ATOMIC",
      "status": "succeeded",
      "stage": "update",
      "message": "上线请求已被服务端接受；若启用了审批，最终状态以服务端审批结果为准"
    },
    {
      "id": "m-block",
      "subType": "COMPOSITE",
      "status": "blocked",
      "stage": "validate-update-impact",
      "message": "上线会影响下游指标或卡片；确认继续请追加 --confirm",
      "detail": {
        "affectedCards": [
          {
            "id": "c1",
            "name": "看板"
          }
        ],
        "hasChanged": true
      }
    },
    {
      "id": "m-fail",
      "subType": "DERIVED",
      "status": "failed",
      "stage": "update",
      "message": "上线指标 m-fail失败: 服务端返回 success=false; 响应: {\"data\":null,\"success\":false}"
    },
    {
      "id": "m-quick",
      "subType": "SHORTCUT",
      "status": "failed",
      "stage": "prepare-payload",
      "message": "不支持上线的指标类型: SHORTCUT"
    }
  ]
}
)");

  // Ten calls in item order: 4 for m-ok, 2 for m-block, which stops after the impact check, 3 for
  // m-fail and 1 for m-quick.
  auto calls = fake.invocations();
  EXPECT_EQ(argvOf(calls),
            (Strings{
                "fetch GET " + kMetrics + "/m-ok?fromDraft=true",
                "fetch POST " + kMetrics + "/atomic-metrics/m-ok/save-precheck --stdin",
                "fetch POST " + kMetrics + "/atomic-metrics/m-ok/validate-update-impact --stdin",
                "fetch POST " + kMetrics + "/atomic-metrics/m-ok --stdin",
                "fetch GET " + kMetrics + "/m-block?fromDraft=true",
                "fetch POST " + kMetrics + "/composite-metrics/m-block/validate-update-impact --stdin",
                "fetch GET " + kMetrics + "/m-fail?fromDraft=true",
                "fetch POST " + kMetrics + "/derived-metrics/m-fail/validate-update-impact --stdin",
                "fetch POST " + kMetrics + "/derived-metrics/m-fail --stdin",
                "fetch GET " + kMetrics + "/m-quick?fromDraft=true",
            }));
  // Must be an ASSERT: the fixed indexes below would run past the end of a shorter list.
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].stdinText, "");
  // Precheck, impact check and update must get the identical body, or the checks would judge
  // something other than what is published. Objects shrink to ids (owner to "u1", fdInfos to
  // "f7"), "in" becomes "IN", and publish true is added. f2 gets no applicableDimMappings entry
  // because publicDimensionMap holds only f1.
  for (int i : {1, 2, 3}) EXPECT_EQ(calls[i].stdinText, kAtomicBody) << i;
  EXPECT_EQ(calls[5].stdinText,
            R"({"businessOwner":"u2","desc":"利润/收入","formula":"[m1]/[m2]","name":"利润率",)"
            R"("publish":true,"subType":"composite"})");
  // Calls 7 and 8 are m-fail's impact check and update, again with one shared body.
  for (int i : {7, 8}) {
    EXPECT_EQ(calls[i].stdinText,
              R"({"baseMetricId":"m-ok","desc":"近7天","name":"近7天销售额","publish":true,)"
              R"("subType":"DERIVED"})")
        << i;
  }
  // Draft reads carry the command name too, not just the writes. at() throws if the variable is
  // missing, which fails the test.
  for (const auto& c : calls) EXPECT_EQ(c.env.at("NORVANE_REQUEST_COMMAND"), "batch.online");

  // Confirmed, the blocked composite goes on to its update.
  fake.clearLog();
  // This route is added only now; the first run was never meant to reach it.
  fake.addRoute("POST", kMetrics + "/composite-metrics/m-block", R"({"success":true})");
  auto confirmed = fake.run({"batch", "online", "--id", "m-block", "--confirm"});
  EXPECT_EQ(confirmed.exitCode, 0) << confirmed.err;
  EXPECT_THAT(confirmed.out, ::testing::HasSubstr("\"status\": \"succeeded\""));
  // The update has to be the final request, after the draft read and impact check; --confirm lets
  // a reported impact through.
  EXPECT_EQ(argvOf(fake.invocations()).back(),
            "fetch POST " + kMetrics + "/composite-metrics/m-block --stdin");
}

// An online plan depends on the metric's type, so a dry run still has to read each draft. ATOMIC
// plans four steps including save-precheck, DERIVED plans three. With no POST routes and an exact
// call list, a write would show up at once.
TEST_F(Batch, OnlineDryRunReadsDraftsOnly) {
  fake.addRoute("GET", kMetrics + "/m-ok?fromDraft=true", kAtomicDraft);
  // The id is percent-encoded byte by byte in the request: two characters of three UTF-8 bytes
  // each give six escapes. The report shows the same path unencoded. This draft has no id of its
  // own, so the item's id comes from the command line.
  fake.addRoute("GET", kMetrics + "/%E6%8C%87%E6%A0%87?fromDraft=true",
                R"({"data":{"subType":"DERIVED","name":"衍生","desc":"d"}})");
  auto r = fake.run({"batch", "online", "--id", "m-ok", "--id", "指标", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, R"({
  "schemaVersion": "1.0",
  "operation": "online",
  "dryRun": true,
  "requested": 2,
  "succeeded": 0,
  "failed": 0,
  "blocked": 0,
  "planned": 2,
  "items": [
    {
      "id": "m-ok",
      "subType": "ATOMIC",
      "status": "planned",
      "stage": "plan",
      "steps": [
        {
          "method": "GET",
          "path": "/api/metric-platform/metrics/m-ok?fromDraft=true"
        },
        {
          "method": "POST",
          "path": "/api/metric-platform/metrics/atomic-metrics/m-ok/save-precheck"
        },
        {
          "method": "POST",
          "path": "/api/metric-platform/metrics/atomic-metrics/m-ok/validate-update-impact"
        },
        {
          "method": "POST",
          "path": "/api/metric-platform/metrics/atomic-metrics/m-ok"
        }
      ]
    },
    {
      "id": "指标",
      "subType": "DERIVED",
      "status": "planned",
      "stage": "plan",
      "steps": [
        {
          "method": "GET",
          "path": "/api/metric-platform/metrics/指标?fromDraft=true"
        },
        {
          "method": "POST",
          "path": "/api/metric-platform/metrics/derived-metrics/指标/validate-update-impact"
        },
        {
          "method": "POST",
          "path": "/api/metric-platform/metrics/derived-metrics/指标"
        }
      ]
    }
  ]
}
)");
  EXPECT_EQ(argvOf(fake.invocations()),
            (Strings{"fetch GET " + kMetrics + "/m-ok?fromDraft=true",
                     "fetch GET " + kMetrics + "/%E6%8C%87%E6%A0%87?fromDraft=true"}));
}

// Covers the file input and shows that c is still taken offline after b fails. Offline reads no
// draft, which is why its items have no subType.
TEST_F(Batch, OfflineFromAFileWithDuplicatesFailsAfterTheReport) {
  fake.addRoute("POST", kMetrics + "/a/offline", R"({"success":true,"data":{"id":"a"}})");
  // A route given as JSON can make the child process itself fail. Its stderr ends up in the item's
  // message without the "Error: " prefix and the line break, after the method and path of the
  // call.
  fake.addRoute(nlohmann::json{{"method", "POST"},
                               {"path", kMetrics + "/b/offline"},
                               {"exit", 1},
                               {"stderr", "Error: 指标已下线\n"}});
  // A reply with no success field counts as accepted; compare the online case, where an explicit
  // false is a failure.
  fake.addRoute("POST", kMetrics + "/c/offline", R"({"result":"OK"})");
  // The key matches regardless of case and the unrelated "note" is ignored. Trimming comes before
  // removing duplicates, so five entries become a, b, c.
  const std::string file =
      fake.dir().write("ids.json", R"({"note":"x","IDS":["a","b"," a ","c","b"]})");

  auto r = fake.run({"batch", "offline", "--file", file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 批量指标操作未全部成功\n");
  EXPECT_EQ(r.out, R"({
  "schemaVersion": "1.0",
  "operation": "offline",
  "dryRun": false,
  "requested": 3,
  "succeeded": 2,
  "failed": 1,
  "blocked": 0,
  "planned": 0,
  "items": [
    {
      "id": "a",
      "status": "succeeded",
      "stage": "offline"
    },
    {
      "id": "b",
      "status": "failed",
      "stage": "offline",
      "message": "CLI fetch 失败 (POST /api/metric-platform/metrics/b/offline): 指标已下线"
    },
    {
      "id": "c",
      "status": "succeeded",
      "stage": "offline"
    }
  ]
}
)");
  auto calls = fake.invocations();
  EXPECT_EQ(argvOf(calls), (Strings{"fetch POST " + kMetrics + "/a/offline",
                                    "fetch POST " + kMetrics + "/b/offline",
                                    "fetch POST " + kMetrics + "/c/offline"}));
  // An offline request has no body, hence no --stdin in the calls above and empty input here.
  for (const auto& c : calls) {
    EXPECT_EQ(c.stdinText, "");
    EXPECT_EQ(c.env.at("NORVANE_REQUEST_COMMAND"), "batch.offline");
  }
}

// An offline plan follows from the id alone. To prove that nothing is looked up, this test leaves
// the fixture's fake aside and points PATH and HOME at an empty directory.
TEST_F(Batch, OfflineDryRunNeedsNoSibling) {
  zrtest::TempDir dir;
  auto r = zrtest::runZururirodo({"batch", "offline", "--id", "m1", "--dry-run"},
                                 {.env = {"PATH=" + dir.path(), "HOME=" + dir.path()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A planned offline item reports the stage "offline", whereas a planned online item reports
  // "plan".
  EXPECT_EQ(r.out, R"({
  "schemaVersion": "1.0",
  "operation": "offline",
  "dryRun": true,
  "requested": 1,
  "succeeded": 0,
  "failed": 0,
  "blocked": 0,
  "planned": 1,
  "items": [
    {
      "id": "m1",
      "status": "planned",
      "stage": "offline",
      "steps": [
        {
          "method": "POST",
          "path": "/api/metric-platform/metrics/m1/offline"
        }
      ]
    }
  ]
}
)");
  // Without --dry-run the same setup cannot find the sibling: no report.
  auto real = zrtest::runZururirodo({"batch", "offline", "--id", "m1"},
                                    {.env = {"PATH=" + dir.path(), "HOME=" + dir.path()}});
  // A client that can't be set up fails the command as a whole, not item by item, so stdout stays
  // empty and no report is printed.
  EXPECT_EQ(real.exitCode, 1);
  EXPECT_EQ(real.out, "");
  EXPECT_THAT(real.err, ::testing::StartsWith("Error: 初始化 CLI 客户端失败: "));
}

// One bad input rejects the whole batch, valid ids included, so nothing is half done.
TEST_F(Batch, InputErrorsStopBeforeAnyRequest) {
  const std::string ids = fake.dir().write("ids.json", R"({"ids":["a"]})");
  const std::string empty = fake.dir().write("empty.json", R"({"ids":[]})");
  const std::string list = fake.dir().write("list.json", R"(["a"])");
  const std::string numbers = fake.dir().write("numbers.json", R"({"ids":["a",2]})");
  expectStopped({"batch", "online", "--id", "a", "--file", ids}, "--id 与 --file 只能指定一种");
  // An empty list in a file gets the same message as giving neither option.
  expectStopped({"batch", "offline", "--file", empty}, "请至少通过 --id 或 --file 指定一个指标 ID");
  expectStopped({"batch", "online"}, "请至少通过 --id 或 --file 指定一个指标 ID");
  expectStopped({"batch", "offline", "--id", "a", "--id", ""}, "指标 ID 不能为空");
  // The id becomes part of the request path, where these characters would start another segment, a
  // query or a fragment.
  expectStopped({"batch", "online", "--id", "a#b"}, "metric_id 不能包含 / ? #");
  expectStopped({"batch", "offline", "--file", list},
                "解析批量指标文件失败: json: cannot unmarshal array into an object");
  // The first entry is a valid string; the single number is enough to refuse the file.
  expectStopped({"batch", "online", "--file", numbers},
                "解析批量指标文件失败: json: cannot unmarshal number into field ids of type string");
  // none.json is never created. The error names the full path, so the expected text is built from
  // the same temporary directory.
  expectStopped({"batch", "offline", "--file", fake.dir().file("none.json")},
                "读取批量指标文件失败: open " + fake.dir().file("none.json") +
                    ": no such file or directory");
}

}  // namespace
