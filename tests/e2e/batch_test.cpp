// `batch online` / `batch offline` against the fake sibling CLI: the whole
// report, the exit status that follows it, and the exact requests sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Strings = std::vector<std::string>;

// The expected reports below spell this prefix out inside their literals instead of building it
// from the constant, so a change to the path has to be made in both places.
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

// GoogleTest builds a new fixture object for each TEST_F, so routes and recorded runs do not pass
// from one test to the next. Within a test they do add up, which is why tests that run the CLI
// more than once call clearLog first.
class Batch : public ::testing::Test {
 protected:
  zrtest::FakeSibling fake;

  void expectStopped(const Strings& args, const std::string& error) {
    zrtest::expectStoppedBeforeSending(fake, args, error);
  }

  // Flattens each recorded run to one string so that order, number and arguments of the runs can
  // be compared in a single EXPECT_EQ. Standard input and environment are not part of the string
  // and need their own checks.
  static Strings argvOf(const std::vector<zrtest::Invocation>& calls) {
    Strings out;
    for (const auto& c : calls) {
      std::string line;
      // The separator depends on whether the line is still empty, so {"fetch", "GET", "/x"}
      // becomes "fetch GET /x" with no leading space.
      for (const auto& a : c.argv) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }
};

// Four metrics leave the sequence at different points: m-ok runs through to its update (4
// requests), m-block stops at the impact check (2), m-fail is refused at the update (3) and
// m-quick ends after its draft is read (1).
TEST_F(Batch, OnlineReportsEveryOutcomeAndFailsAfterIt) {
  fake.addRoute("GET", kMetrics + "/m-ok?fromDraft=true", kAtomicDraft);
  fake.addRoute("POST", kMetrics + "/atomic-metrics/m-ok/save-precheck",
                R"({"success":true,"data":{"conflictMetrics":[],"duplicateName":false}})");
  fake.addRoute("POST", kMetrics + "/atomic-metrics/m-ok/validate-update-impact",
                R"({"success":true,"data":{"hasChanged":false}})");
  fake.addRoute("POST", kMetrics + "/atomic-metrics/m-ok", R"({"success":true,"data":{"id":"m-ok"}})");

  // The stored subType is lower case here. The report shows it as COMPOSITE and the path uses
  // composite-metrics, while the request body keeps "composite" as stored.
  fake.addRoute("GET", kMetrics + "/m-block?fromDraft=true",
                R"({"data":{"id":"m-block","subType":"composite","name":"利润率","desc":"利润/收入",)"
                R"("formula":"[m1]/[m2]","businessOwner":"u2"}})");
  // hasChanged true without --confirm ends the item as blocked, and the answer's data is copied
  // into the report's detail. The update route is added only for the confirmed run further down.
  fake.addRoute("POST", kMetrics + "/composite-metrics/m-block/validate-update-impact",
                R"({"success":true,"data":{"hasChanged":true,"affectedCards":[{"id":"c1","name":"看板"}]}})");

  fake.addRoute("GET", kMetrics + "/m-fail?fromDraft=true",
                R"({"data":{"id":"m-fail","subType":"DERIVED","name":"近7天销售额","desc":"近7天",)"
                R"("baseMetric":{"id":"m-ok","name":"销售额"}}})");
  // An answer without hasChanged counts as no impact, so m-fail goes on to its update.
  fake.addRoute("POST", kMetrics + "/derived-metrics/m-fail/validate-update-impact",
                R"({"success":true,"data":{}})");
  // The fetch itself works, but success=false in the answer still fails the item. The message
  // quotes the answer with its keys sorted, so data comes before success there.
  fake.addRoute("POST", kMetrics + "/derived-metrics/m-fail", R"({"success":false,"data":null})");

  // The padded type is trimmed and upper-cased to SHORTCUT before it is judged. No body can be
  // prepared for that type, so the item fails after its GET and sends no POST.
  fake.addRoute("GET", kMetrics + "/m-quick?fromDraft=true",
                R"({"data":{"id":"m-quick","subType":" shortcut ","name":"快捷","desc":"x"}})");

  // Five --id options give "requested": 4, because " m-fail " is trimmed and the second m-ok is
  // dropped as a duplicate. The first occurrence fixes the position in the report.
  auto r = fake.run({"batch", "online", "--id", "m-ok", "--id", "m-block", "--id", " m-fail ",
                     "--id", "m-quick", "--id", "m-ok"});
  // One blocked or failed item is enough for exit status 1. The report is still written in full to
  // stdout, and the summary error goes to stderr alone.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 批量指标操作未全部成功\n");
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

  auto calls = fake.invocations();
  // Metrics are handled one after another in command-line order, each finishing its steps before
  // the next starts, and a blocked or failed one does not stop those behind it. save-precheck
  // appears for the atomic metric alone; POSTs carrying a body add --stdin.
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
  // 4 + 2 + 3 + 1 requests. This has to be an ASSERT, since the checks below index into calls and
  // would read past the end of a shorter list.
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].stdinText, "");
  // Precheck, impact check and update of m-ok must send the same bytes, key order included.
  // Objects shrink to their ids (the owner to uId u1, not id 900), "in" becomes "IN", and "not"
  // and "publish" are added. f2 has no entry in publicDimensionMap, so it stays in applicableDims
  // but gets no mapping.
  for (int i : {1, 2, 3}) EXPECT_EQ(calls[i].stdinText, kAtomicBody) << i;
  // An owner stored as a plain string passes through unchanged, unlike the owner object of m-ok.
  EXPECT_EQ(calls[5].stdinText,
            R"({"businessOwner":"u2","desc":"利润/收入","formula":"[m1]/[m2]","name":"利润率",)"
            R"("publish":true,"subType":"composite"})");
  // Calls 7 and 8 are the impact check and the update of m-fail. The baseMetric object is reduced
  // to baseMetricId, and fields missing from the draft, such as the owner, are left out rather
  // than sent as null.
  for (int i : {7, 8}) {
    EXPECT_EQ(calls[i].stdinText,
              R"({"baseMetricId":"m-ok","desc":"近7天","name":"近7天销售额","publish":true,)"
              R"("subType":"DERIVED"})")
        << i;
  }
  for (const auto& c : calls) EXPECT_EQ(c.env.at("NORVANE_REQUEST_COMMAND"), "batch.online");

  // Confirmed, the blocked composite goes on to its update.
  fake.clearLog();
  // The routes from above still answer, including the impact check with hasChanged true, so it is
  // --confirm that lets this run reach the update. An answer without data is accepted as success.
  fake.addRoute("POST", kMetrics + "/composite-metrics/m-block", R"({"success":true})");
  auto confirmed = fake.run({"batch", "online", "--id", "m-block", "--confirm"});
  EXPECT_EQ(confirmed.exitCode, 0) << confirmed.err;
  EXPECT_THAT(confirmed.out, ::testing::HasSubstr("\"status\": \"succeeded\""));
  EXPECT_EQ(argvOf(fake.invocations()).back(),
            "fetch POST " + kMetrics + "/composite-metrics/m-block --stdin");
}

// Even a dry run has to read each draft, because the subType decides which POST steps are listed:
// four steps for ATOMIC, three for DERIVED, which has no save-precheck. Planned items do not count
// as failures, so the exit status is 0.
TEST_F(Batch, OnlineDryRunReadsDraftsOnly) {
  fake.addRoute("GET", kMetrics + "/m-ok?fromDraft=true", kAtomicDraft);
  // The id is percent-encoded as UTF-8 in the request sent, while the report's steps show it
  // unencoded. This draft has no id of its own; the one reported comes from the command line.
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

// The sibling as it is today, and as an old one that rejects --batch.
struct SiblingKind {
  std::string name;
  // NAME=value entries for the CLI's environment. The offline test also takes an empty list to
  // mean that the sibling accepts --batch, so a capable kind that needs a variable would require
  // another way to tell the two apart.
  std::vector<std::string> env;
};
const SiblingKind kSiblings[] = {{"batch-capable", {}}, {"batch-rejecting", {"FAKE_VUZOZIR_NO_BATCH=1"}}};

// The offline requests of one fetch --batch run, from its input lines.
Strings batchPaths(const zrtest::Invocation& call) {
  Strings paths;
  std::istringstream in(call.stdinText);
  for (std::string line; std::getline(in, line);) {
    auto req = nlohmann::json::parse(line);
    paths.push_back(req.at("id").get<std::string>() + " " + req.at("method").get<std::string>() + " " +
                    req.at("path").get<std::string>());
    // Offline requests carry no body, so the key itself must be absent; a null body would fail
    // here too.
    EXPECT_FALSE(req.contains("body")) << line;
  }
  return paths;
}

// Offline items have no subType because no draft is read for them. The same text is expected from
// both kinds of sibling, so an error message must not show whether the request went out in a batch
// or by itself.
constexpr const char* kOfflineReport = R"({
  "schemaVersion": "1.0",
  "operation": "offline",
  "dryRun": false,
  "requested": 5,
  "succeeded": 2,
  "failed": 3,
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
    },
    {
      "id": "d",
      "status": "failed",
      "stage": "offline",
      "message": "下线指标 d失败: 服务端返回 success=false; 响应: {\"success\":false}"
    },
    {
      "id": "e",
      "status": "failed",
      "stage": "offline",
      "message": "CLI fetch 失败 (POST /api/metric-platform/metrics/e/offline): fake-vuzozir: no route for POST /api/metric-platform/metrics/e/offline"
    }
  ]
}
)";

// One sibling run carries every offline request; an old sibling gets them
// one by one after rejecting --batch. The report is the same byte for byte.
TEST_F(Batch, OfflineReportIsTheSameInOneRunAndInOneRunPerID) {
  fake.addRoute("POST", kMetrics + "/a/offline", R"({"success":true,"data":{"id":"a"}})");
  // The short addRoute form has no room for an exit status or stderr, so this route is given as a
  // whole object. The "Error: " prefix from stderr must not turn up in the report's message.
  fake.addRoute(nlohmann::json{{"method", "POST"},
                               {"path", kMetrics + "/b/offline"},
                               {"exit", 1},
                               {"stderr", "Error: 指标已下线\n"},
                               {"apiError", {{"statusCode", 409}, {"message", "指标已下线"}}}});
  // No success field at all: the item counts as succeeded. Only the explicit success=false of d
  // turns a fetch that worked into a failure. No route is added for e, so the fake's own "no
  // route" error becomes its message.
  fake.addRoute("POST", kMetrics + "/c/offline", R"({"result":"OK"})");
  fake.addRoute("POST", kMetrics + "/d/offline", R"({"success":false})");
  // The key matches although it is written IDS, and the unknown note is ignored. " a " is trimmed
  // to a duplicate of a, and the second b is dropped, leaving a to e, five requests.
  const std::string file =
      fake.dir().write("ids.json", R"({"note":"x","IDS":["a","b"," a ","c","d","e","b"]})");
  const Strings singles = {"fetch POST " + kMetrics + "/a/offline", "fetch POST " + kMetrics + "/b/offline",
                           "fetch POST " + kMetrics + "/c/offline", "fetch POST " + kMetrics + "/d/offline",
                           "fetch POST " + kMetrics + "/e/offline"};

  for (const SiblingKind& sibling : kSiblings) {
    SCOPED_TRACE(sibling.name);
    fake.clearLog();
    auto r = fake.run({"batch", "offline", "--file", file}, {.env = sibling.env});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: 批量指标操作未全部成功\n");
    EXPECT_EQ(r.out, kOfflineReport);

    auto calls = fake.invocations();
    ASSERT_FALSE(calls.empty());
    // Both kinds are tried with --batch first; whether the sibling supports it shows only in how
    // it reacts.
    EXPECT_EQ(argvOf({calls[0]}), Strings{"fetch --batch"});
    if (sibling.env.empty()) {
      ASSERT_EQ(calls.size(), 1u);
      // The leading numbers are positions in the run, not metric ids. The sibling's answers refer
      // to a request by this number.
      EXPECT_EQ(batchPaths(calls[0]),
                (Strings{"1 POST " + kMetrics + "/a/offline", "2 POST " + kMetrics + "/b/offline",
                         "3 POST " + kMetrics + "/c/offline", "4 POST " + kMetrics + "/d/offline",
                         "5 POST " + kMetrics + "/e/offline"}));
    } else {
      // The rejected attempt, then one run per ID.
      EXPECT_EQ(argvOf(std::vector<zrtest::Invocation>(calls.begin() + 1, calls.end())), singles);
      // Starts at 1 because calls[0] is the rejected batch run, which was handed the request
      // lines. The single requests have neither --stdin nor any input.
      for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].stdinText, "");
    }
    for (const auto& c : calls) EXPECT_EQ(c.env.at("NORVANE_REQUEST_COMMAND"), "batch.offline");
  }
}

// A run that breaks off part-way keeps the answers that came; the items
// without one fail with the run's error and the note that their state is
// unknown.
TEST_F(Batch, OfflineRunBrokenOffKeepsTheAnswersThatCame) {
  fake.addRoute(nlohmann::json{{"method", "POST"},
                               {"path", kMetrics + "/"},
                               {"match", "prefix"},
                               {"json", {{"success", true}}}});
  const std::string unknown =
      "；未收到该指标的下线结果，其在平台上的状态未知，可对其重新执行 batch offline";
  struct Case {
    std::string name;
    std::vector<std::string> env;
    // Null also selects the expectations below: with null, two answers arrive as successes;
    // otherwise the second one is an error.
    nlohmann::json batch;  // a raw batch answer, or null
    // Compared as a prefix, since in the garbage case the JSON parser's own wording follows and is
    // not pinned here.
    std::string runError;
  };
  // Both runs break off after two complete answers, once by the process dying and once by a third
  // line cut short in the middle of its JSON.
  const Case cases[] = {
      {"killed after two answers", {"FAKE_VUZOZIR_BATCH_DIE_AFTER=2"}, nullptr,
       "CLI fetch --batch 失败: signal: killed"},
      {"garbage after two answers", {},
       {{"stdout", "{\"id\":\"1\",\"ok\":true,\"body\":\"{\\\"success\\\":true}\"}\n"
                   "{\"id\":\"2\",\"ok\":false,\"error\":\"指标已下线\"}\n"
                   "{\"id\":\"3\",\"ok\":tru"}},
       "CLI fetch --batch 协议错误: 解析第 3 个响应失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A single prefix entry answers m1 to m5 alike, so the differences between items come from the
    // break alone.
    nlohmann::json table = {{"routes", {{{"method", "POST"},
                                        {"path", kMetrics + "/"},
                                        {"match", "prefix"},
                                        {"json", {{"success", true}}}}}}};
    if (!c.batch.is_null()) table["batch"] = c.batch;
    fake.setTable(table);
    fake.clearLog();
    auto r = fake.run({"batch", "offline", "--id", "m1", "--id", "m2", "--id", "m3", "--id", "m4", "--id", "m5"},
                      {.env = c.env});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: 批量指标操作未全部成功\n");
    auto report = nlohmann::json::parse(r.out);
    // Killed: m1 and m2 succeed and three lack an answer, giving 2 and 3. Garbage: m1 succeeds, m2
    // is answered with an error and three lack an answer, giving 1 and 4.
    EXPECT_EQ(report["succeeded"], c.batch.is_null() ? 2 : 1);
    EXPECT_EQ(report["failed"], c.batch.is_null() ? 3 : 4);
    const auto& items = report["items"];
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0]["status"], "succeeded");
    if (c.batch.is_null()) {
      EXPECT_EQ(items[1]["status"], "succeeded");
    } else {
      // m2 was answered before the break, so it keeps its own error, worded as for a single
      // request and without the note about an unknown state.
      EXPECT_EQ(items[1]["message"], "CLI fetch 失败 (POST /api/metric-platform/metrics/m2/offline): 指标已下线");
    }
    // m3 belongs here in both cases: an answer that cannot be parsed counts as not received.
    for (std::size_t i = 2; i < 5; ++i) {
      EXPECT_EQ(items[i]["status"], "failed");
      EXPECT_EQ(items[i]["stage"], "offline");
      const std::string message = items[i]["message"];
      EXPECT_TRUE(message.starts_with(c.runError)) << message;
      EXPECT_TRUE(message.ends_with(unknown)) << message;
    }
    // A rejected --batch is followed by single requests, but a run that broke off is not, as some
    // of its requests may already have taken effect.
    EXPECT_EQ(fake.invocations().size(), 1u) << "the broken run is not repeated";
  }
}

// Ctrl-C during the first run: its metrics are in doubt; the later runs
// are never started, so their metrics fail as single requests fail after
// an interrupt, their state known.
TEST_F(Batch, OfflineInterruptedLeavesOnlyTheRunningChunkInDoubt) {
  zrtest::TempDir tmp;
  // $PPID is the process that started the script, here the CLI, so the interrupt reaches it while
  // its first run is under way. The sleep keeps the sibling alive without an answer in the
  // meantime.
  const std::string sibling = tmp.write("vuzozir", "#!/bin/sh\nkill -INT $PPID\nsleep 5\n");
  // The script is started as a program, so the file needs execute permission.
  std::filesystem::permissions(sibling, std::filesystem::perms::owner_all);
  Strings args = {"batch", "offline"};
  // 201 is one more than a run holds: items[199] is m200, the last metric of the interrupted run,
  // and items[200] is m201, alone in the run that never starts.
  for (int i = 1; i <= 201; ++i) {
    args.push_back("--id");
    args.push_back("m" + std::to_string(i));
  }
  auto r = fake.run(args, {.env = {"VUZOZIR_PATH=" + sibling}});
  EXPECT_EQ(r.exitCode, 1);
  const auto report = nlohmann::json::parse(r.out);
  ASSERT_EQ(report["items"].size(), 201u);
  EXPECT_EQ(report["items"][199]["message"],
            "CLI fetch --batch 失败: interrupted by signal SIGINT；未收到该指标的下线结果，"
            "其在平台上的状态未知，可对其重新执行 batch offline");
  EXPECT_EQ(report["items"][200]["message"],
            "CLI fetch 失败 (POST /api/metric-platform/metrics/m201/offline): interrupted by signal SIGINT");
}

// Large batches go in runs of 200, so a run that breaks off leaves at most
// that many metrics in doubt.
TEST_F(Batch, OfflineSendsAtMost200RequestsARun) {
  fake.addRoute(nlohmann::json{{"method", "POST"},
                               {"path", kMetrics + "/"},
                               {"match", "prefix"},
                               {"json", {{"success", true}}}});
  Strings args = {"batch", "offline"};
  for (int i = 1; i <= 450; ++i) {
    args.push_back("--id");
    args.push_back("m" + std::to_string(i));
  }
  auto r = fake.run(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["succeeded"], 450);
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 3u);
  // 450 metrics fill two runs and leave 50 for the third.
  const std::size_t sizes[] = {200, 200, 50};
  for (std::size_t k = 0; k < 3; ++k) {
    const Strings paths = batchPaths(calls[k]);
    // An ASSERT, because front() below must not be called on an empty list.
    ASSERT_EQ(paths.size(), sizes[k]);
    // Ids count from 1 in every run; the metrics follow on across runs.
    EXPECT_EQ(paths.front(), "1 POST " + kMetrics + "/m" + std::to_string(k * 200 + 1) + "/offline");
  }
}

// PATH and HOME point to an empty directory, so no sibling can be found there. The offline path
// does not depend on the metric's type, so unlike online the plan needs no draft, and it shows
// neither a subType nor the stage "plan".
TEST_F(Batch, OfflineDryRunNeedsNoSibling) {
  zrtest::TempDir dir;
  auto r = zrtest::runZururirodo({"batch", "offline", "--id", "m1", "--dry-run"},
                                 {.env = {"PATH=" + dir.path(), "HOME=" + dir.path()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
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
  EXPECT_EQ(real.exitCode, 1);
  // Failing to set up the client ends the command before any item is handled, so stdout stays
  // empty instead of listing m1 as failed.
  EXPECT_EQ(real.out, "");
  EXPECT_THAT(real.err, ::testing::StartsWith("Error: 初始化 CLI 客户端失败: "));
}

// These errors concern the input as a whole: one bad id rejects the batch, good ids included,
// rather than becoming a failed item in a report.
TEST_F(Batch, InputErrorsStopBeforeAnyRequest) {
  // A valid file, so that giving it together with --id is the one thing wrong in the first check.
  const std::string ids = fake.dir().write("ids.json", R"({"ids":["a"]})");
  const std::string empty = fake.dir().write("empty.json", R"({"ids":[]})");
  const std::string list = fake.dir().write("list.json", R"(["a"])");
  const std::string numbers = fake.dir().write("numbers.json", R"({"ids":["a",2]})");
  expectStopped({"batch", "online", "--id", "a", "--file", ids}, "--id 与 --file 只能指定一种");
  expectStopped({"batch", "offline", "--file", empty}, "请至少通过 --id 或 --file 指定一个指标 ID");
  expectStopped({"batch", "online"}, "请至少通过 --id 或 --file 指定一个指标 ID");
  // An empty id is an error here, not skipped the way a duplicate is.
  expectStopped({"batch", "offline", "--id", "a", "--id", ""}, "指标 ID 不能为空");
  // The id becomes a path segment, where any of these three characters would change which URL is
  // requested.
  expectStopped({"batch", "online", "--id", "a#b"}, "metric_id 不能包含 / ? #");
  expectStopped({"batch", "offline", "--file", list},
                "解析批量指标文件失败: json: cannot unmarshal array into an object");
  expectStopped({"batch", "online", "--file", numbers},
                "解析批量指标文件失败: json: cannot unmarshal number into field ids of type string");
  // file() only yields a path here; none.json is never written, so opening it fails and the
  // message names the full path.
  expectStopped({"batch", "offline", "--file", fake.dir().file("none.json")},
                "读取批量指标文件失败: open " + fake.dir().file("none.json") +
                    ": no such file or directory");
}

}  // namespace
