// template normalize with ID resolution reads the platform in two waves of
// independent requests, each one `fetch --batch` run: the attribute
// configuration, the project list and every dataset search, then every
// directory tree. An old sibling that rejects --batch gets the same
// requests one run each; the printed result and the written files are the
// same either way.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/harness.h"
#include "support/openpyxl_probe.h"

namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

constexpr int kProjects = 5;
constexpr int kDatasets = 20;

// A platform with kProjects projects (and one the file does not name), a
// folder 收入/GMV in every project, kDatasets datasets and one required
// attribute.
json platformTable() {
  json projects = json::array();
  for (int p = 1; p <= kProjects; ++p) {
    projects.push_back({{"id", fmt::format("proj-{}", p)}, {"name", fmt::format("主题{}", p)}});
  }
  projects.push_back({{"id", "proj-x"}, {"name", "其他"}});
  json datasets = json::array();
  for (int d = 1; d <= kDatasets; ++d) {
    datasets.push_back({{"id", fmt::format("ds-{}", d)}, {"name", fmt::format("数据集{}", d)}});
  }
  json routes = json::array();
  routes.push_back({{"method", "GET"},
                    {"path", "/api/metric-attr-config"},
                    {"json",
                     {{"result", "ok"},
                      {"data", json::array({{{"id", "a1"},
                                             {"name", "业务域"},
                                             {"required", true},
                                             {"optionValue", json::array({"零售"})}}})}}}});
  routes.push_back({{"method", "GET"},
                    {"path", "/api/metric-platform/projects"},
                    {"json", {{"result", "ok"}, {"data", projects}}}});
  routes.push_back(
      {{"method", "GET"},
       {"path", "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId="},
       {"match", "prefix"},
       {"json",
        {{"result", "ok"},
         {"data",
          {{"id", "root"},
           {"contents", json::array({{{"id", "dir-in"},
                                      {"name", "收入"},
                                      {"contents", json::array({{{"id", "dir-gmv"}, {"name", "GMV"}}})}}})}}}}}});
  routes.push_back({{"method", "GET"},
                    {"path", "/api/directory/DATA_SET/search?"},
                    {"match", "prefix"},
                    {"json", {{"result", "ok"}, {"data", {{"list", datasets}}}}}});
  return {{"routes", routes}};
}

// One row per dataset, the projects taken in turn; one dataset name the
// platform does not know, so one row stays an error.
std::string customerCSV() {
  std::string csv = "指标名称,指标类型,业务口径,指标主题名称,保存至,数据集,来源字段,聚合方式,适用维度,责任人\n";
  for (int d = 1; d <= kDatasets; ++d) {
    csv += fmt::format("指标{0},原子,合计{0},主题{1},收入/GMV,数据集{0},amount,求和,日期,张三\n", d,
                       (d - 1) % kProjects + 1);
  }
  csv += "未知,原子,合计,主题1,收入,没有这个数据集,amount,求和,日期,张三\n";
  return csv;
}

// A run of the fake as one line: "METHOD PATH" for a single request, the
// requests of a batch run joined with " + ".
std::string runLine(const zrtest::Invocation& call) {
  if (call.argv.size() >= 2 && call.argv[1] == "--batch") {
    std::string line;
    std::istringstream in(call.stdinText);
    for (std::string request; std::getline(in, request);) {
      const json r = json::parse(request);
      line += (line.empty() ? "" : " + ") + r["method"].get<std::string>() + " " + r["path"].get<std::string>();
    }
    return "batch: " + line;
  }
  return call.argv.size() > 2 ? call.argv[1] + " " + call.argv[2] : "";
}

class NormalizeWaves : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zrtest::openpyxlPython().empty()) GTEST_SKIP() << "openpyxl not available";
  }
  zrtest::TempDir dir;
};

TEST_F(NormalizeWaves, TwoRunsInsteadOfOnePerRequestWithTheSameResult) {
  zrtest::FakeSibling fake;
  fake.setTable(platformTable());
  const std::string in = dir.write("metrics.csv", customerCSV());
  const std::string out = dir.file("std.xlsx"), report = dir.file("std.report.json");

  struct Outcome {
    zrtest::RunResult run;
    std::string workbook, report;
    json probe;  // the workbook as openpyxl reads it
    std::vector<std::string> runs;
  };
  auto normalize = [&](const std::vector<std::string>& env) {
    fake.clearLog();
    Outcome o;
    o.run = fake.run({"template", "normalize", in, "--out", out, "--report", report}, {.env = env});
    o.workbook = zrtest::readFile(out);
    o.report = zrtest::readFile(report);
    if (auto p = zrtest::probe(out)) o.probe = *p;
    for (const auto& call : fake.invocations()) o.runs.push_back(runLine(call));
    return o;
  };
  const Outcome batched = normalize({});
  const Outcome single = normalize({"FAKE_VUZOZIR_NO_BATCH=1"});

  ASSERT_EQ(batched.run.exitCode, 0) << batched.run.err;
  EXPECT_EQ(single.run.exitCode, batched.run.exitCode);
  EXPECT_EQ(single.run.err, batched.run.err);
  EXPECT_EQ(single.run.out, batched.run.out);
  EXPECT_EQ(single.report, batched.report);
  // The workbooks alike, cells and styles (their bytes differ only in the
  // creation time the library stamps).
  EXPECT_FALSE(batched.workbook.empty());
  EXPECT_EQ(single.workbook.size(), batched.workbook.size());
  EXPECT_EQ(single.probe, batched.probe);
  EXPECT_TRUE(batched.probe.is_object() && batched.probe.contains("data")) << batched.probe;

  const json summary = json::parse(batched.run.out)["summary"];
  EXPECT_EQ(summary["remoteLookups"], json({{"metricAttrConfig", 1},
                                            {"metricProjects", 1},
                                            {"metricDirectoryTree", kProjects},
                                            {"datasetSearch", kDatasets + 1}}));
  EXPECT_EQ(summary["readyRowCount"], kDatasets) << batched.run.out;
  EXPECT_EQ(summary["errorRowCount"], 1) << "the dataset the platform does not know";

  // The requests in today's order within each wave: configuration,
  // projects, datasets by name; then the trees by project ID.
  std::string wave1 = "GET /api/metric-attr-config + GET /api/metric-platform/projects";
  std::vector<std::string> searches;
  for (const auto& call : fake.invocations()) {
    const std::string line = runLine(call);
    if (line.starts_with("GET /api/directory/DATA_SET/search?")) searches.push_back(line);
  }
  ASSERT_EQ(searches.size(), static_cast<std::size_t>(kDatasets + 1));
  for (const std::string& s : searches) wave1 += " + " + s;
  std::string wave2;
  for (int p = 1; p <= kProjects; ++p) {
    wave2 += fmt::format("{}GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=proj-{}",
                         p == 1 ? "" : " + ", p);
  }
  EXPECT_EQ(batched.runs, (std::vector<std::string>{"batch: " + wave1, "batch: " + wave2}));

  // The old sibling: the rejected attempt (it reads no input), then one run
  // per request in the same order; the second wave goes straight to single
  // runs.
  ASSERT_EQ(single.runs.size(), 1u + 2 + kDatasets + 1 + kProjects);
  EXPECT_EQ(single.runs[0], "batch: ");
  std::string singles;
  for (std::size_t i = 1; i < single.runs.size(); ++i) {
    singles += (i == 1 ? "" : " + ") + single.runs[i];
  }
  EXPECT_EQ(singles, wave1 + " + " + wave2);
}

// When several reads fail, the one reported is the first in the fixed
// order (configuration, projects, trees, datasets), whichever wave it was
// in and whichever sibling answered.
TEST_F(NormalizeWaves, TheFailureReportedIsTheFirstInTheFixedOrder) {
  const std::string in = dir.write("metrics.csv", customerCSV());
  auto failing = [](std::string path) {
    return json{{"path", path}, {"match", "prefix"}, {"exit", 1}, {"stderr", "Error: boom " + path + "\n"}};
  };
  const json good = platformTable()["routes"];
  struct Case {
    std::string name;
    std::vector<json> failures;  // routes put in front of the good ones
    std::string err;
  };
  const std::string attrs = "/api/metric-attr-config", projects = "/api/metric-platform/projects",
                    trees = "/api/directory/METRIC_PLATFORM/", searches = "/api/directory/DATA_SET/";
  const std::string tree1 = "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=proj-1";
  const Case cases[] = {
      {"everything", {failing(searches), failing(trees), failing(projects), failing(attrs)},
       "读取指标业务属性配置失败: CLI fetch 失败 (GET /api/metric-attr-config): boom " + attrs},
      {"datasets and projects", {failing(searches), failing(projects)},
       "解析标准模板 ID 时获取指标主题失败: CLI fetch 失败 (GET /api/metric-platform/projects): boom " + projects},
      {"datasets and one tree", {failing(searches), failing(tree1)},
       "解析标准模板 ID 时获取主题 proj-1 目录树失败: CLI fetch 失败 (GET " + tree1 + "): boom " + tree1},
  };
  for (const Case& c : cases) {
    json routes = json::array();
    for (const json& f : c.failures) routes.push_back(f);
    for (const json& g : good) routes.push_back(g);
    zrtest::FakeSibling fake;
    fake.setTable({{"routes", routes}});
    for (const std::vector<std::string>& env : {std::vector<std::string>{}, {"FAKE_VUZOZIR_NO_BATCH=1"}}) {
      SCOPED_TRACE(c.name + (env.empty() ? "" : ", batch-rejecting"));
      zrtest::RunResult r = fake.run({"template", "normalize", in, "--check-only"}, {.env = env});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "Error: " + c.err + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
