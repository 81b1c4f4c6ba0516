// `metric-tree` against the fake sibling CLI: the exact requests sent, what
// is printed, the dated default comparison, and the checks that stop a
// command before any request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// The ids m1 and t1 are baked into these paths, and the tests use the same strings both to
// register routes and to check the logged argv, so changing an id here means changing it in the
// command lines and canned bodies too.
const std::string kMetric = "/api/metric-platform/metrics/m1";
const std::string kAdd = "/api/metric-platform/metric-tree/add";
const std::string kTree = "/api/metric-platform/metric-tree/t1";
const std::string kTreeDirs = "/api/directory/METRIC_TREE/authorized-tree";
const std::string kPlatformDirs = "/api/directory/METRIC_PLATFORM/authorized-tree";

// The timeDim here is the source of dateFdId fd_date and dateFdName 日期 in defaultConfig, so the
// two must be edited together.
constexpr const char* kRootMetric =
    R"({"success":true,"data":{"id":"m1","name":"销售额","timeDim":{"fdId":"fd_date","name":"日期"}}})";
// td1 sits below the root troot, so a create or move to td1 passes only if the check looks into
// contents and not just at the top node.
constexpr const char* kTreeDirTree =
    R"({"success":true,"data":{"id":"troot","contents":[{"id":"td1"}]}})";
// pd1 appears in this tree and not in kTreeDirTree, which lets a test tell a directory of the
// wrong kind from one that exists nowhere.
constexpr const char* kPlatformDirTree =
    R"({"success":true,"data":{"id":"proot","contents":[{"id":"pd1"}]}})";

// The default configuration of root metric m1, compared on day.
json defaultConfig(const std::string& day) {
  // Parsing the text makes comparisons ignore key order and spacing. The day is spliced in raw
  // between quotes, so it must be a plain date such as 2024-06-01. It lands in window.period
  // unchanged: offset 1 with offsetType DAY is stated beside it, not subtracted from it.
  return json::parse(
      R"({"comparisonEnabled":true,"contributionCalcEnabled":true,)"
      R"("dimensionDecompositionContent":{"decomposableDimensionIds":[],"drillDownLevels":[],)"
      R"("multipleDimensionEnabled":false,"multipleDimensionList":[],"nodeNum":5,"orderBy":"valueDesc"},)"
      R"("metricDecompositionContent":{"metricRelationTree":[{"decomposeMode":"calculation",)"
      R"("metricId":"m1","operation":"","parentId":null}]},)"
      R"("reportDisplaySetting":{"conclusionSetting":null},)"
      R"("timeComparisonSetting":{"advType":"COMPARATIVE","advValue":{"advType":"COMPARATIVE",)"
      R"("dateFdId":"fd_date","dateFdName":"日期","granularity":"DAY","mode":"NORMAL","offset":1,)"
      R"("offsetType":"DAY","valueType":"RAWDATA","window":{"period":[")" +
      day + R"("],"withMacro":false}}}})");
}

// GoogleTest builds a new fixture object for each test, so routes and logged calls registered on
// the fake in one test do not carry over to the next. Within a test they accumulate until
// clearLog.
class MetricTree : public ::testing::Test {
 protected:
  zrtest::FakeSibling fake;

  // Pins the clock and time zone of the child process through its environment. Tests whose
  // expected output contains a date need it, because otherwise the result would depend on the day
  // and machine they run on.
  static zrtest::RunOptions at(const std::string& now, const std::string& tz) {
    zrtest::RunOptions opts;
    opts.env = {"ZURURIRODO_FAKE_NOW=" + now, "TZ=" + tz};
    return opts;
  }

  void expectStopped(const Strings& args, const std::string& error) {
    zrtest::expectStoppedBeforeSending(fake, args, error);
  }
};

TEST_F(MetricTree, CreateDryRunUsesTheFixedLocalDate) {
  fake.addRoute("GET", kMetric, kRootMetric);
  struct Case {
    const char* now;
    const char* tz;
    const char* day;
  };
  // The expected day is the date as written in now, read in the zone tz. Half past midnight in
  // Shanghai is still 2024-05-31 in UTC, and 23:59:59 in Los Angeles is already 2024-06-01 there,
  // so going through UTC would get both of those rows wrong. The third row gives a date without a
  // time, on a leap day.
  const Case cases[] = {
      {"2024-06-01T00:30:00", "Asia/Shanghai", "2024-06-01"},
      {"2024-05-31T23:59:59", "America/Los_Angeles", "2024-05-31"},
      {"2024-02-29", "UTC", "2024-02-29"},
  };
  for (const auto& c : cases) {
    // The log is emptied for each case so that the count of one below covers this run alone. The
    // metric route is registered once, before the loop, and must outlive the clearing for the
    // later cases to succeed.
    fake.clearLog();
    auto r = fake.run({"metric-tree", "create", "销售树", "--metric-id", "m1", "--parent-dir-id",
                       "td1", "--dry-run"},
                      at(c.now, c.tz));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The plan lists the POST as a step, yet the log checked below holds just the GET. That read
    // has to happen even in a dry run, since the body needs the metric's time dimension.
    const json want = {
        {"dryRun", true},
        {"steps", json::array({json{{"method", "GET"}, {"path", kMetric}},
                               json{{"method", "POST"}, {"path", kAdd}}})},
        {"body",
         {{"config", defaultConfig(c.day)},
          {"metricId", "m1"},
          {"name", "销售树"},
          {"parentDirId", "td1"}}},
    };
    EXPECT_EQ(json::parse(r.out), want) << c.tz;
    auto calls = fake.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kMetric}));
    // The child also receives the command's dotted name in its environment, which argv alone would
    // not show.
    EXPECT_EQ(calls[0].env["NORVANE_REQUEST_COMMAND"], "metric-tree.create");
  }
}

TEST_F(MetricTree, CreateChecksTheParentWritesAndReadsBack) {
  fake.addRoute("GET", kMetric, kRootMetric);
  fake.addRoute("GET", kTreeDirs, kTreeDirTree);
  fake.addRoute("POST", kAdd, R"({"success":true,"data":{"mtId":"t1","name":"销售树"}})");
  // The read-back reports the requested parent td1, so the create ends without a warning or an
  // error. A different parentDirId here would no longer describe an agreeing server.
  fake.addRoute("GET", kTree, R"({"success":true,"data":{"parentDirId":"td1"}})");
  // Uses the shorter command word tree, so this test also covers it as an equivalent of
  // metric-tree.
  auto r = fake.run({"tree", "create", "销售树", "--metric-id", "m1", "--parent-dir-id", "td1"},
                    at("2024-06-01T08:00:00", "Asia/Shanghai"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Standard output is the data object of the POST response, unwrapped from its success envelope
  // and indented by two spaces. The read-back's answer is not printed.
  EXPECT_EQ(r.out, "{\n  \"mtId\": \"t1\",\n  \"name\": \"销售树\"\n}\n");
  EXPECT_EQ(r.err, "");
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kMetric}));
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "GET", kTreeDirs}));
  EXPECT_EQ(calls[2].argv, (Strings{"fetch", "POST", kAdd, "--stdin"}));
  // Compared as text rather than parsed JSON, so this pins the exact bytes on standard input:
  // compact form, keys in alphabetical order, Chinese text unescaped. The period 2024-06-01 comes
  // from the pinned clock.
  EXPECT_EQ(calls[2].stdinText,
            R"({"config":{"comparisonEnabled":true,"contributionCalcEnabled":true,)"
            R"("dimensionDecompositionContent":{"decomposableDimensionIds":[],"drillDownLevels":[],)"
            R"("multipleDimensionEnabled":false,"multipleDimensionList":[],"nodeNum":5,)"
            R"("orderBy":"valueDesc"},"metricDecompositionContent":{"metricRelationTree":[)"
            R"({"decomposeMode":"calculation","metricId":"m1","operation":"","parentId":null}]},)"
            R"("reportDisplaySetting":{"conclusionSetting":null},"timeComparisonSetting":{)"
            R"("advType":"COMPARATIVE","advValue":{"advType":"COMPARATIVE","dateFdId":"fd_date",)"
            R"("dateFdName":"日期","granularity":"DAY","mode":"NORMAL","offset":1,"offsetType":"DAY",)"
            R"("valueType":"RAWDATA","window":{"period":["2024-06-01"],"withMacro":false}}}},)"
            R"("metricId":"m1","name":"销售树","parentDirId":"td1"})");
  EXPECT_EQ(calls[3].argv, (Strings{"fetch", "GET", kTree}));
}

TEST_F(MetricTree, MetricDirectoryAsParentStopsTheCreate) {
  fake.addRoute("GET", kMetric, kRootMetric);
  fake.addRoute("GET", kTreeDirs, kTreeDirTree);
  fake.addRoute("GET", kPlatformDirs, kPlatformDirTree);
  // The POST has a working route, so it is the log check below, not a missing route, that shows
  // the create was never attempted.
  fake.addRoute("POST", kAdd, R"({"success":true})");
  auto r = fake.run({"metric-tree", "create", "t", "--metric-id", "m1", "--parent-dir-id", "pd1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: parent-dir-id=pd1 属于 METRIC_PLATFORM（指标目录）目录树，不属于 METRIC_TREE"
            "（指标树）目录树；指标树目录请从 METRIC_TREE 树获取（zururirodo fetch GET "
            "/api/directory/METRIC_TREE/authorized-tree）\n");
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 3u);
  // argv holds fetch, then the method, then the path, so index 1 is the method. All three calls
  // must be reads: the metric and the two directory trees.
  for (const auto& c : calls) EXPECT_EQ(c.argv.at(1), "GET");

  // Without this the three calls of the pd1 run would be counted again and the total below would
  // be six. An id found in neither tree costs the same three reads, because the second tree is
  // consulted before the error is chosen.
  fake.clearLog();
  auto unknown =
      fake.run({"metric-tree", "create", "t", "--metric-id", "m1", "--parent-dir-id", "zz"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err,
            "Error: parent-dir-id=zz 未在 METRIC_TREE 目录树中找到；服务端对无效目录不报错而是静默落到"
            "根目录，请先确认目录 id\n");
  EXPECT_EQ(fake.invocations().size(), 3u);
}

TEST_F(MetricTree, RootMetricWithoutTimeDimension) {
  fake.addRoute("GET", kMetric, R"({"success":true,"data":{"id":"m1","name":"销售额"}})");
  auto r = fake.run({"metric-tree", "create", "t", "--metric-id", "m1", "--parent-dir-id", "td1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: 根指标 销售额 没有时间维度，无法创建指标树；请先为指标配置时间维度后再创建\n");
  // The run ends right after reading the metric. No directory route is registered, and the single
  // call shows that the parent check comes later.
  EXPECT_EQ(fake.invocations().size(), 1u);
}

TEST_F(MetricTree, ChecksStopBeforeAnyRequest) {
  // The file does not exist, yet the error is about the conflicting arguments, so the combination
  // is rejected before the file is opened.
  expectStopped({"metric-tree", "create", "t", "--file", "/nonexistent/body.json"},
                "--file 不能与 name、--metric-id、--parent-dir-id 或 --config-file 同时使用");
  expectStopped({"metric-tree", "create", "--metric-id", "m1"},
                "请指定指标树名称，或使用 --file 提供完整 JSON");
  expectStopped({"metric-tree", "create", "t", "--metric-id", "m1"},
                "指标树创建请求缺少必填字段 parentDirId");
  // The id becomes a path segment, and a slash in it would address a different resource, so it is
  // refused instead of sent.
  expectStopped({"metric-tree", "create", "t", "--metric-id", "m/1", "--parent-dir-id", "td1"},
                "metricId 不能包含 / ? #");
  // A value made of blanks counts as empty, for the id here and for the new name in the next
  // check.
  expectStopped({"metric-tree", "get", " "}, "metric_tree_id 不能为空");
  expectStopped({"metric-tree", "rename", "t1", "  "}, "指标树名称不能为空");
  expectStopped({"metric-tree", "move", "t1"}, "parent_dir_id 不能为空");
  expectStopped({"metric-tree", "update-config", "t1"},
                "请通过 --file 或 --config-file 指定指标树配置 JSON");
}

TEST_F(MetricTree, CreateFromConfigFileNormalizesIt) {
  zrtest::TempDir dir;
  // The input is wrapped in a config key and mixes three situations: an old-style field to convert
  // (dimensionId), fields left out (decomposeMode, contributionCalcEnabled) and explicit values
  // that must survive (comparisonEnabled false, advType CUSTOM).
  const std::string cfg = dir.write(
      "tree.json",
      R"({"config":{"dimensionDecompositionContent":{"drillDownLevels":[{"dimensionId":"d1"}]},)"
      R"("metricDecompositionContent":{"metricRelationTree":[{"metricId":"m1"}]},)"
      R"("timeComparisonSetting":{"advType":"CUSTOM"},"comparisonEnabled":false}})");
  fake.addRoute("GET", kMetric, kRootMetric);
  auto r = fake.run({"metric-tree", "create", "t", "--metric-id", "m1", "--parent-dir-id", "td1",
                     "--config-file", cfg, "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The single dimensionId d1 becomes the list dimensionIds ["d1"], and the missing decomposeMode
  // and contributionCalcEnabled are filled with calculation and true. The given false stays false,
  // and the non-empty timeComparisonSetting is kept without default fields, so no date appears and
  // the clock need not be pinned.
  EXPECT_EQ(json::parse(r.out)["body"]["config"],
            json::parse(R"({"comparisonEnabled":false,"contributionCalcEnabled":true,)"
                        R"("dimensionDecompositionContent":{"drillDownLevels":[{"dimensionIds":["d1"]}]},)"
                        R"("metricDecompositionContent":{"metricRelationTree":[)"
                        R"({"decomposeMode":"calculation","metricId":"m1"}]},)"
                        R"("timeComparisonSetting":{"advType":"CUSTOM"}})"));

  // This file has no config wrapper, and its content is still examined. Its first relation omits
  // decomposeMode, which is allowed; the second gives sum, so the error names index 1, counted
  // from zero.
  const std::string bad = dir.write(
      "bad.json",
      R"({"dimensionDecompositionContent":{},"metricDecompositionContent":{"metricRelationTree":[)"
      R"({"metricId":"m1"},{"metricId":"m2","decomposeMode":"sum"}]}})");
  expectStopped({"metric-tree", "create", "t", "--metric-id", "m1", "--parent-dir-id", "td1",
                 "--config-file", bad},
                "metricRelationTree[1].decomposeMode 只支持 calculation 或 relation");
}

TEST_F(MetricTree, GetAndRename) {
  fake.addRoute("GET", kTree, R"({"success":true,"data":{"id":"t1","name":"树"}})");
  fake.addRoute("POST", kTree + "/rename", R"({"success":true,"data":{"id":"t1","name":"新树"}})");
  // The blanks around the id are trimmed before the path is built, which is why the logged path
  // below is exactly kTree.
  auto g = fake.run({"metric-tree", "get", " t1 "});
  ASSERT_EQ(g.exitCode, 0) << g.err;
  EXPECT_EQ(g.out, "{\n  \"id\": \"t1\",\n  \"name\": \"树\"\n}\n");

  auto dry = fake.run({"metric-tree", "rename", "t1", " 新树 ", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  // A command with one request prints method and path at the top level, whereas the multi-request
  // commands print a steps array.
  EXPECT_EQ(dry.out,
            "{\n  \"body\": {\n    \"name\": \"新树\"\n  },\n  \"dryRun\": true,\n"
            "  \"method\": \"POST\",\n  \"path\": \"/api/metric-platform/metric-tree/t1/rename\"\n}\n");

  auto r = fake.run({"metric-tree", "rename", "t1", " 新树 "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  // Three commands have run since the log was last empty, but the rename dry run adds no call, so
  // the entries are the get and the real rename.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kTree}));
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "POST", kTree + "/rename", "--stdin"}));
  EXPECT_EQ(calls[1].stdinText, R"({"name":"新树"})");
  EXPECT_EQ(r.out, "{\n  \"id\": \"t1\",\n  \"name\": \"新树\"\n}\n");
}

TEST_F(MetricTree, MoveWhoseReadBackDisagreesFailsAfterTheMove) {
  fake.addRoute("GET", kTreeDirs, kTreeDirTree);
  fake.addRoute("POST", kTree + "/move", R"({"success":true,"data":{"id":"t1"}})");
  // The server accepts the move but then reports troot instead of td1, imitating a silent
  // correction of the parent directory.
  fake.addRoute("GET", kTree, R"({"success":true,"data":{"parentDirId":"troot"}})");
  auto r = fake.run({"metric-tree", "move", "t1", "--parent-dir-id", "td1"});
  EXPECT_EQ(r.exitCode, 1);
  // The move's own response is withheld when the read-back disagrees, so a script cannot take the
  // output for success.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: 移动指标树后回读发现指标树 t1 实际父目录为 troot，与请求的 td1 不一致（服务端可能"
            "静默纠正了无效目录）\n");
  auto calls = fake.invocations();
  // The failure comes after the POST has gone out, and no fourth call tries to move the tree back.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kTreeDirs}));
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "POST", kTree + "/move", "--stdin"}));
  EXPECT_EQ(calls[1].stdinText, R"({"newParentDirId":"td1"})");
  EXPECT_EQ(calls[2].argv, (Strings{"fetch", "GET", kTree}));

  auto dry = fake.run({"metric-tree", "move", "t1", "--parent-dir-id", "td1", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(json::parse(dry.out),
            json::parse(R"({"body":{"newParentDirId":"td1"},"dryRun":true,"method":"POST",)"
                        R"("path":"/api/metric-platform/metric-tree/t1/move"})"));
  EXPECT_EQ(fake.invocations().size(), 3u);  // the dry run sent nothing
}

TEST_F(MetricTree, MoveWithUnreadableReadBackWarns) {
  fake.addRoute("GET", kTreeDirs, kTreeDirTree);
  fake.addRoute("POST", kTree + "/move", R"({"success":true,"data":{"id":"t1"}})");
  // The JSON form of addRoute describes a failing child: it exits with 1 and writes to standard
  // error. The POST route still succeeds, so only the confirmation is lost.
  fake.addRoute(json{{"method", "GET"}, {"path", kTree}, {"exit", 1}, {"stderr", "Error: busy\n"}});
  auto r = fake.run({"metric-tree", "move", "t1", "--parent-dir-id", "td1"});
  // An unreadable read-back is not evidence of a wrong parent, so the run succeeds and prints the
  // move's result, with a warning on standard error. Contrast this with a read-back that names
  // another directory, which exits with 1.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": \"t1\"\n}\n");
  // Only the prefix is pinned; the text after the colon is left open.
  EXPECT_THAT(r.err, ::testing::StartsWith(
                         "警告 [移动指标树.readback_unverified]: 无法回读指标树 t1 确认父目录: "));
}

TEST_F(MetricTree, UpdateConfigDryRunReadsTreeAndMetric) {
  zrtest::TempDir dir;
  // The empty timeComparisonSetting asks for the default, while the empty
  // metricDecompositionContent must stay empty. orderBy differs from the default valueDesc to show
  // that a given value is not overwritten.
  const std::string cfg = dir.write(
      "cfg.json", R"({"dimensionDecompositionContent":{"orderBy":"contributionAsc"},)"
                  R"("metricDecompositionContent":{},"timeComparisonSetting":{}})");
  // The command line names just the tree, so its metricId m1 is what leads to the second read,
  // where the time dimension is found.
  fake.addRoute("GET", kTree, R"({"success":true,"data":{"metricId":"m1"}})");
  fake.addRoute("GET", kMetric, kRootMetric);
  auto r = fake.run({"metric-tree", "update-config", "t1", "--file", cfg, "--dry-run"},
                    at("2024-03-10T12:00:00", "Europe/Berlin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json config = json::parse(R"({"comparisonEnabled":true,"contributionCalcEnabled":true,)"
                            R"("dimensionDecompositionContent":{"orderBy":"contributionAsc"},)"
                            R"("metricDecompositionContent":{}})");
  // Borrows just the time comparison from the default configuration; the other sections must not
  // pick up its defaults.
  config["timeComparisonSetting"] = defaultConfig("2024-03-10")["timeComparisonSetting"];
  const json want = {
      {"dryRun", true},
      {"steps", json::array({json{{"method", "GET"}, {"path", kTree}},
                             json{{"method", "GET"}, {"path", kMetric}},
                             json{{"method", "POST"}, {"path", kTree + "/update-config"}}})},
      {"body", {{"config", config}}},
  };
  EXPECT_EQ(json::parse(r.out), want);
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kTree}));
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "GET", kMetric}));

  // Without --dry-run the same configuration is posted.
  fake.addRoute("POST", kTree + "/update-config", R"({"success":true,"data":{"id":"t1"}})");
  // Clears the two dry-run reads so that index 2 below is the POST of the real run, after its own
  // reads of the tree and the metric.
  fake.clearLog();
  auto w = fake.run({"metric-tree", "update-config", "t1", "--file", cfg},
                    at("2024-03-10T12:00:00", "Europe/Berlin"));
  ASSERT_EQ(w.exitCode, 0) << w.err;
  calls = fake.invocations();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].argv, (Strings{"fetch", "POST", kTree + "/update-config", "--stdin"}));
  // Compares with the same config object the dry run was checked against, so preview and real
  // request cannot drift apart. Both runs pin the same clock, as the body contains the date.
  EXPECT_EQ(json::parse(calls[2].stdinText), (json{{"config", config}}));
}

}  // namespace
