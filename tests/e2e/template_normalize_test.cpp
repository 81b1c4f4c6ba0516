// template normalize / template explain-error through the real binary: the
// check verdicts, the written workbook read back with openpyxl, the report
// file, which platform reads each flag combination makes, the error texts,
// and that the customer's file and earlier outputs survive every refusal or
// failed write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "e2e/harness.h"
#include "support/openpyxl_probe.h"
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The order is that of the sheets in the written workbook, which is compared with this list as a
// whole. The first entry is the summary; it has its own layout, so the loops over template sheets
// skip it by name.
const char* const kOutputSheets[] = {"汇总",           "原子指标模板",     "复合指标模板",
                                     "同比环比衍生模板", "最近N衍生模板",    "累计衍生模板",
                                     "期末值衍生模板",   "业务限定衍生模板", "组合衍生模板"};

// Three atomic rows: ready (all IDs given), review only (project and folder by
// name), and one with two real errors (no definition, unknown aggregation).
// 客户备注 maps to no column.
constexpr const char* kMixedCSV =
    "指标名称,指标类型,业务口径,指标主题ID,指标主题名称,指标目录ID,保存至,数据集ID,来源字段,聚合方式,"
    "适用维度,时间维度,责任人,客户备注\n"
    "销售额,原子,订单实付金额合计,proj-1,,dir-1,,ds-1,pay_amount,求和,日期,日期,张三,核心\n"
    "订单数,原子,支付订单去重计数,,销售主题,,销售主题/GMV,ds-1,order_id,计数去重,日期,日期,李四,\n"
    "退款率,原子,,proj-1,,dir-1,,ds-1,refund,随便,日期,日期,王五,\n";

// Names only: the platform has to resolve the project, folder and dataset.
constexpr const char* kByNameCSV =
    "指标名称,指标类型,业务口径,指标主题名称,保存至,数据集,来源字段,聚合方式,适用维度,责任人\n"
    "销售额,原子,合计,销售主题,销售主题/GMV,订单明细,pay_amount,求和,日期,张三\n";

// Both flags together stop all platform reads, which lets a test run the program without a fake
// sibling.
const std::string kOffline[] = {"--skip-biz-attrs", "--skip-id-resolve"};

std::vector<std::string> args(std::vector<std::string> head, bool offline = true) {
  if (offline) head.insert(head.end(), std::begin(kOffline), std::end(kOffline));
  return head;
}

// Every file name in dir, sorted.
std::set<std::string> listing(const std::string& dir) {
  // Hidden files are listed too, so a temporary file left under a dotted name would show. The
  // listing does not descend: a folder appears as one name.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A small platform: one project with a folder tree, one dataset, one required
// attribute.
json platformTable() {
  // The prefix routes give the same tree for whatever project ID is asked and the same dataset for
  // whatever name is searched. kByNameCSV names one of the two projects, so a tree read for
  // proj-ops would show up as a surplus request.
  return json::parse(R"({"routes":[
    {"method":"GET","path":"/api/metric-attr-config","json":{"result":"ok","data":[
      {"id":"a1","name":"业务域","required":true,"enabled":true,"optionValue":["零售"]}]}},
    {"method":"GET","path":"/api/metric-platform/projects","json":{"result":"ok","data":[
      {"id":"proj-sales","name":"销售主题"},{"id":"proj-ops","name":"运营主题"}]}},
    {"method":"GET","path":"/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=","match":"prefix",
     "json":{"result":"ok","data":{"id":"root","name":"销售主题","contents":[{"id":"dir-gmv","name":"GMV"}]}}},
    {"method":"GET","path":"/api/directory/DATA_SET/search?","match":"prefix",
     "json":{"result":"ok","data":{"list":[{"id":"ds-orders","name":"订单明细"}]}}}
  ]})");
}

// The request paths the fake saw, one entry per run (the paths of a batch
// run joined with " + "), dataset searches shortened to their prefix.
std::vector<std::string> requestPaths(const zrtest::FakeSibling& fake) {
  // The rest of a search path is the encoded query, which ErrorMessages checks in full; here it
  // matters only that a search was made.
  auto shortened = [](std::string p) {
    return p.starts_with("/api/directory/DATA_SET/search?") ? std::string("dataset-search") : p;
  };
  std::vector<std::string> paths;
  for (const auto& inv : fake.invocations()) {
    // A batch run carries its requests on standard input, one JSON object per line. Two lines
    // asking for the attribute configuration and a dataset search become the single entry
    // "/api/metric-attr-config + dataset-search", so the result shows how requests were grouped as
    // well as their order.
    if (inv.argv.size() == 2 && inv.argv[1] == "--batch") {
      std::string run;
      std::istringstream in(inv.stdinText);
      for (std::string line; std::getline(in, line);) {
        run += (run.empty() ? "" : " + ") + shortened(json::parse(line)["path"].get<std::string>());
      }
      paths.push_back(run);
      continue;
    }
    // For a single run the path is the third argument. A shorter command line still adds an empty
    // entry, so an unexpected run makes the list differ instead of going unnoticed.
    paths.push_back(shortened(inv.argv.size() > 2 ? inv.argv[2] : ""));
  }
  return paths;
}

// The cells of one sheet as rows of texts (row/column from 1), read by openpyxl.
std::string cell(const json& probe, const std::string& sheet, const std::string& ref) {
  // The sheet must exist in the probe, since operator[] on a const json cannot add a missing key.
  // A reference that is absent reads as "", so callers cannot tell an empty cell from one that was
  // not recorded.
  const auto& cells = probe["data"][sheet]["cells"];
  return cells.contains(ref) ? cells[ref].get<std::string>() : "";
}

std::string fillOf(const json& probe, const std::string& sheet, const std::string& ref) {
  const auto& st = probe["data"][sheet]["styles"];
  // No recorded style and a style without a fill both come back as "", which is what the tests
  // compare with for a cell that is not highlighted.
  if (!st.contains(ref) || st[ref]["fill"].is_null()) return "";
  return st[ref]["fill"];
}

std::string colLetter(int index0) {
  std::string s;
  // Column letters have no zero digit, hence the n - 1 in both places. Index 0 gives A and 25
  // gives Z; index 26 starts with n = 27, yields A, goes on with n = 1 and yields another A, so
  // AA.
  for (int n = index0 + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
  return s;
}

// A header cell without the star that marks required columns.
std::string headerAt(const json& probe, const std::string& sheet, const std::string& ref) {
  std::string h = cell(probe, sheet, ref);
  // The star is one ASCII byte, so dropping the last byte cannot cut into the multi-byte
  // characters of the header.
  if (h.ends_with('*')) h.pop_back();
  return h;
}

// Column letter of a header cell in row 1 of a template sheet.
std::string columnOf(const json& probe, const std::string& sheet, const std::string& header) {
  // A header that is not found gives "", and a reference built from that, such as "4", reads as an
  // empty cell instead of failing. That is why a caller asserts that the status column was found
  // before relying on empty cells.
  for (int c = 0; c < 200; ++c) {
    if (headerAt(probe, sheet, colLetter(c) + "1") == header) return colLetter(c);
  }
  return "";
}

// All data rows of the template sheets (summary excluded), each as its cells
// in header order, keyed by sheet. The run's own notes (自动填充说明, 问题说明)
// are left out: a second run finds the defaults already filled in.
std::map<std::string, std::vector<std::vector<std::string>>> templateRows(const json& probe) {
  std::map<std::string, std::vector<std::vector<std::string>>> out;
  for (const char* sheet : kOutputSheets) {
    if (std::string(sheet) == "汇总") continue;
    // The header width is counted up to the first blank header cell, so a gap in row 1 would hide
    // the columns to its right from the comparison.
    int cols = 0;
    while (!cell(probe, sheet, colLetter(cols) + "1").empty()) ++cols;
    for (int r = 2; r < 100000; ++r) {
      std::vector<std::string> row;
      bool any = false;
      for (int c = 0; c < cols; ++c) {
        const std::string h = headerAt(probe, sheet, colLetter(c) + "1");
        // Skipped before the blank-row test as well, so a row holding nothing but notes counts as
        // blank and ends the sheet.
        if (h == "自动填充说明" || h == "问题说明") continue;
        row.push_back(cell(probe, sheet, colLetter(c) + std::to_string(r)));
        any = any || !row.back().empty();
      }
      if (!any) break;
      // The key is created by the first row added. A sheet with a header and no data therefore has
      // no entry, and a map that is empty means no metric was read at all.
      out[sheet].push_back(row);
    }
  }
  return out;
}

// Skipping in SetUp keeps the test body from running when openpyxl is missing. Googletest builds a
// new fixture object for each test, so every test starts with its own empty folder.
class NormalizeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zrtest::openpyxlPython().empty()) GTEST_SKIP() << "openpyxl not available";
  }
  zrtest::TempDir dir;
  // Running inside the folder lets a test pass bare file names, and the paths printed back and the
  // default output names then contain no temporary directory.
  zrtest::RunOptions inDir() const {
    zrtest::RunOptions o;
    o.cwd = dir.path();
    return o;
  }
};

TEST_F(NormalizeE2E, CheckOnlyVerdicts) {
  // The + 1 keeps the line break with the header, so header and rows can be joined again without
  // adding one.
  const std::string header = std::string(kMixedCSV).substr(0, std::string(kMixedCSV).find('\n') + 1);
  const std::string rows = std::string(kMixedCSV).substr(header.size());
  // The third row begins with this metric name, so cutting there leaves the ready row and the
  // review row, both complete with their line breaks.
  const std::string readyAndReview = header + rows.substr(0, rows.rfind("退款率"));
  struct Case {
    std::string name, csv;
    int exit;
    bool valid;
    std::vector<std::string> codes;
    std::string err;
  };
  // A row that needs review does not fail the check; one error does. The count in the message is
  // of errors, not rows: row 4 of the mixed file has both of them. The codes come in name order,
  // INVALID_ENUM ahead of REQUIRED_VALUE although the diagnostics list them the other way round,
  // and the review code is left out.
  const Case cases[] = {
      {"review-only", readyAndReview, 0, true, {}, ""},
      {"real errors", kMixedCSV, 1, false, {"TEMPLATE_INVALID_ENUM", "TEMPLATE_REQUIRED_VALUE"},
       "Error: [TEMPLATE_VALIDATION_FAILED] 模板存在 2 个真实错误\n"},
      // No 责任人 column: one missing-column error on the header row; the owner
      // itself is filled by default, so the row is fine.
      {"missing column",
       "名称,指标类型,业务口径,指标主题ID,指标目录ID,数据集ID,来源字段,聚合方式,适用维度\n"
       "销售额,原子,合计,p,d,ds,amount,SUM,日期\n",
       1, false, {"TEMPLATE_MISSING_COLUMN"},
       "Error: [TEMPLATE_VALIDATION_FAILED] 模板存在 1 个真实错误\n"},
  };
  zrtest::FakeSibling fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::TempDir work;
    const std::string in = work.write("in.csv", c.csv);
    zrtest::RunResult r = fake.run(args({"template", "normalize", in, "--check-only", "--out",
                                         work.file("o.xlsx"), "--report", work.file("o.json")}));
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_EQ(r.err, c.err);
    // A failed verdict still prints its full JSON next to the error line, unlike a failed platform
    // read, which leaves standard output empty.
    const json out = json::parse(r.out);
    EXPECT_EQ(out["command"], "template.normalize.check");
    EXPECT_EQ(out["schemaVersion"], "1.1");
    EXPECT_EQ(out["valid"], c.valid);
    EXPECT_EQ(out["errorCodes"], json(c.codes));
    EXPECT_EQ(out["summary"]["inputPath"], in);
    // The paths are reported as requested even though nothing is written to them.
    EXPECT_EQ(out["summary"]["outputPath"], work.file("o.xlsx"));
    EXPECT_EQ(listing(work.path()), std::set<std::string>{"in.csv"}) << "check-only writes nothing";
  }
  // Checked after the loop, so it holds for all three cases together: the offline flags kept every
  // one of them from starting the sibling.
  EXPECT_TRUE(fake.invocations().empty());

  // The diagnostics of the mixed file, in order, with the customer's rows.
  zrtest::TempDir work;
  zrtest::RunResult r =
      fake.run(args({"template", "normalize", work.write("in.csv", kMixedCSV), "--check-only"}));
  const json out = json::parse(r.out);
  std::vector<std::string> seen;
  for (const auto& d : out["diagnostics"]) {
    // One line per diagnostic makes order and content comparable at once. Rows are counted as in
    // the customer's file with the header as row 1, so the second metric is row 3 and the third is
    // row 4. The ready row 2 produces nothing.
    seen.push_back(fmt::format("{}:{}:{}:{}", d["row"].get<int>(), d["severity"].get<std::string>(),
                               d["code"].get<std::string>(), d["column"].get<std::string>()));
    EXPECT_EQ(d["sheet"], "CSV");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"3:review:TEMPLATE_NEEDS_REVIEW:指标主题ID",
                                            "3:review:TEMPLATE_NEEDS_REVIEW:指标目录ID",
                                            "4:error:TEMPLATE_REQUIRED_VALUE:业务口径",
                                            "4:error:TEMPLATE_INVALID_ENUM:聚合方式"}));
  // The diagnostics are printed twice, at the top level and inside the summary. The report file
  // holds the summary alone, so explain-error depends on the inner copy.
  EXPECT_EQ(out["diagnostics"], out["summary"]["diagnostics"]);
  const json& s = out["summary"];
  EXPECT_EQ(s["rowCount"], 3);
  EXPECT_EQ(s["readyRowCount"], 1);
  EXPECT_EQ(s["needsReviewCount"], 1);
  EXPECT_EQ(s["errorRowCount"], 1);
  EXPECT_EQ(s["droppedColumns"], json::array({"客户备注"}));
  // With no platform reads the counters are an empty object, not null and not a set of zeros.
  EXPECT_EQ(s["remoteLookups"], json::object());
  EXPECT_FALSE(s.contains("reportPath"));

  // The missing-column diagnostic itself.
  r = fake.run(args({"template", "normalize",
                     work.write("m.csv", "名称,指标类型,业务口径\n销售额,原子,合计\n"), "--check-only"}));
  // Several required columns are missing from this file; the first diagnostic is compared whole,
  // including its optional expected and example texts. The value is copied out, so it outlives the
  // parsed temporary.
  const json d0 = json::parse(r.out)["diagnostics"][0];
  EXPECT_EQ(d0, json::parse(R"({"code":"TEMPLATE_MISSING_COLUMN","severity":"error","sheet":"CSV",
    "row":1,"column":"责任人","message":"缺少必填列 \"责任人\"","expected":"模板表头包含列 责任人",
    "example":"当前登录用户"})"));
}

TEST_F(NormalizeE2E, WrittenWorkbookReadsBackWithStatusesProblemsAndHighlights) {
  const std::string in = dir.write("客户.csv", kMixedCSV);
  // No --out or --report is given, so both names come from the input: 客户.csv loses its extension
  // and gains .standard_metrics.xlsx and .standard_metrics.report.json, next to the input. The
  // file has an error row, yet the exit code is 0: writing succeeds where --check-only on the same
  // rows exits 1.
  zrtest::RunResult r = zrtest::runZururirodo(args({"template", "normalize", "客户.csv"}), inDir());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["normalized"], true);
  EXPECT_EQ(out["output"], "客户.standard_metrics.xlsx");
  EXPECT_EQ(out["report"], "客户.standard_metrics.report.json");
  EXPECT_EQ(out["message"],
            "已生成标准指标模板，但仍有 1 行错误、1 行待确认。请让用户在本次返回的标准模板 Excel "
            "中修改/确认，修改完成后重新上传给我，再次执行 template normalize；所有真实指标行变为可"
            "创建前，不要进入创建计划或执行指标创建。");
  EXPECT_EQ(out["nextStep"],
            "把本次生成的标准模板 Excel 返回给用户，提示用户直接在该 Excel 中查看“汇总”“行状态”“问"
            "题说明”和高亮字段并完成修改；用户修改完成后重新上传给我，再执行 zururirodo template "
            "normalize。");
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"客户.csv", "客户.standard_metrics.xlsx",
                                                         "客户.standard_metrics.report.json"}));

  const auto probe = zrtest::probe(dir.file("客户.standard_metrics.xlsx"));
  ASSERT_TRUE(probe.has_value());
  const json& p = *probe;
  EXPECT_EQ(p["sheets"], json(std::vector<std::string>(std::begin(kOutputSheets), std::end(kOutputSheets))));

  // Summary: counts, a blank row, its header on row 3, one row per metric.
  const std::string sum = "汇总";
  // Label and number alternate across the row, so the joined text reads as total 3, then atomic 3.
  EXPECT_EQ(cell(p, sum, "A1") + cell(p, sum, "B1") + cell(p, sum, "C1") + cell(p, sum, "D1"),
            "指标总数3原子指标数3");
  EXPECT_EQ(cell(p, sum, "A2"), "");
  std::string head3;
  for (char c = 'A'; c <= 'G'; ++c) head3 += cell(p, sum, std::string(1, c) + "3") + "|";
  EXPECT_EQ(head3, "序号|名称|指标类型|所在模板|关键来源|行状态|问题说明|");
  // The header is on row 3, so the metrics take rows 4 to 6 in input order. The same metrics stand
  // on rows 2 to 4 of the atomic sheet, whose header is on row 1.
  EXPECT_EQ(cell(p, sum, "B4") + cell(p, sum, "D4") + cell(p, sum, "F4"), "销售额原子指标模板可创建");
  // The customer's 求和 appears here as SUM, so the summary is built from the normalized value and
  // not from the typed one.
  EXPECT_EQ(cell(p, sum, "E4"), "数据集ID: ds-1；字段: pay_amount；聚合: SUM");
  EXPECT_EQ(cell(p, sum, "F5"), "待确认");
  EXPECT_EQ(cell(p, sum, "F6"), "错误");

  // Atomic sheet: header row, statuses, problem texts, highlighted cells.
  const std::string at = "原子指标模板";
  EXPECT_EQ(cell(p, at, "A1"), "指标类型*");
  EXPECT_EQ(cell(p, at, "C1"), "英文名称");
  const std::string status = columnOf(p, at, "行状态");
  const std::string problems = columnOf(p, at, "问题说明");
  const std::string definition = columnOf(p, at, "业务口径");
  const std::string aggr = columnOf(p, at, "聚合方式");
  // The references below are built from this letter; with an empty one they would read blank cells
  // and the failures would be hard to place.
  ASSERT_FALSE(status.empty());
  ASSERT_EQ(columnOf(p, at, "客户备注"), "") << "dropped columns are not written";
  EXPECT_EQ(cell(p, at, status + "2") + cell(p, at, status + "3") + cell(p, at, status + "4"),
            "可创建待确认错误");
  EXPECT_EQ(cell(p, at, aggr + "3"), "CNT_DISTINCT");
  EXPECT_EQ(cell(p, at, problems + "2"), "");
  // A substring is searched for because the cell also has to tell of the unknown aggregation in
  // the same row.
  EXPECT_NE(cell(p, at, problems + "4").find("缺失业务口径"), std::string::npos) << cell(p, at, problems + "4");
  EXPECT_EQ(fillOf(p, at, definition + "4"), "FFFFC7CE");
  EXPECT_EQ(fillOf(p, at, aggr + "4"), "FFFFC7CE");
  EXPECT_EQ(fillOf(p, at, definition + "2"), "");
  // The diagnostic for this row names the column 指标主题ID, but the customer filled in the name, so
  // the highlight goes to the name cell.
  EXPECT_EQ(fillOf(p, at, columnOf(p, at, "指标主题名称") + "3"), "FFFFC7CE");  // the review row's name
  EXPECT_EQ(fillOf(p, at, aggr + "2"), "");
  EXPECT_EQ(fillOf(p, at, status + "1"), "FFFFF2CC");  // review columns stand out

  // Every other template sheet holds its header row only.
  for (const char* sheet : kOutputSheets) {
    // All three metrics are atomic, so the remaining sheets must exist with headers and have an
    // empty row 2.
    const std::string name = sheet;
    if (name == "汇总" || name == at) continue;
    EXPECT_EQ(headerAt(p, name, "A1"), "指标类型") << name;
    EXPECT_EQ(cell(p, name, "A2"), "") << name;
  }
  EXPECT_EQ(headerAt(p, "组合衍生模板", "I1"), "衍生大类");

  // The report is the printed summary, and explain-error reads it back.
  const json report = json::parse(zrtest::readFile(dir.file("客户.standard_metrics.report.json")));
  // Equality with the printed summary means the report can stand in for the console output,
  // diagnostics included. explain-error then works on the file alone, without the workbook or the
  // customer's list.
  EXPECT_EQ(report, out["summary"]);
  r = zrtest::runZururirodo({"template", "explain-error", "客户.standard_metrics.report.json"}, inDir());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json explained = json::parse(r.out);
  EXPECT_EQ(explained["command"], "template.explain-error");
  EXPECT_EQ(explained["schemaVersion"], "1.1");
  EXPECT_EQ(explained["valid"], false);
  EXPECT_EQ(explained["diagnostics"], report["diagnostics"]);
}

TEST_F(NormalizeE2E, ReportFileIsExactOnASmallCase) {
  // One ready row; a dropped column whose header needs escaping.
  dir.write("in.csv",
            "名称,指标类型,业务口径,指标主题ID,指标目录ID,数据集ID,来源字段,聚合方式,适用维度,责任人,备注<旧>&\n"
            "销售额,原子,合计,p1,d1,ds1,amount,SUM,日期,张三,x\n");
  // The folder sub does not exist beforehand; the command has to create it for the report.
  zrtest::RunResult r = zrtest::runZururirodo(
      args({"template", "normalize", "in.csv", "--out", "o.xlsx", "--report", "sub/o.json"}), inDir());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string sheets;
  // Expected entries are built in sheet order with zero counts for sheets that got no row: a sheet
  // is not left out for being empty. In the format string doubled braces stand for single ones.
  for (const char* sheet : kOutputSheets) {
    if (std::string(sheet) == "汇总") continue;
    const int n = std::string(sheet) == "原子指标模板" ? 1 : 0;
    sheets += fmt::format(R"(    {{
      "name": "{}",
      "outputRowCount": {},
      "readyRowCount": {},
      "needsReviewCount": 0,
      "errorRowCount": 0
    }},
)",
                          sheet, n, n);
  }
  sheets.resize(sheets.size() - 2);  // the last ",\n"
  const std::string expected = R"({
  "inputPath": "in.csv",
  "outputPath": "o.xlsx",
  "reportPath": "sub/o.json",
  "sheetName": "CSV",
  "headerRow": 1,
  "rowCount": 1,
  "outputRowCount": 1,
  "readyRowCount": 1,
  "needsReviewCount": 0,
  "errorRowCount": 0,
  "droppedColumnCount": 1,
  "autoFilledCellCount": 0,
  "mappedColumns": {
    "业务口径": "业务口径",
    "名称": "名称",
    "指标主题ID": "指标主题ID",
    "指标目录ID": "指标目录ID",
    "指标类型": "指标类型",
    "数据集ID": "数据集ID",
    "来源字段": "来源字段",
    "聚合方式": "聚合方式",
    "责任人": "责任人",
    "适用维度": "适用维度"
  },
  "droppedColumns": [
    "备注\u003c旧\u003e\u0026"
  ],
  "droppedColumnHints": [
    {
      "column": "备注\u003c旧\u003e\u0026",
      "suggestion": null
    }
  ],
  "requiredBizAttrs": null,
  "remoteLookups": {},
  "sheets": [
)" + sheets + R"(
  ]
}
)";
  EXPECT_EQ(zrtest::readFile(dir.file("sub/o.json")), expected);
  // The expected mode is 0644. A report moved into place from a temporary file with owner-only
  // rights would fail here, because others could not read it.
  EXPECT_EQ(fs::status(dir.file("sub/o.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // Without diagnostics the explanation is valid, its diagnostics null.
  r = zrtest::runZururirodo({"template", "explain-error", "sub/o.json"}, inDir());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // No findings means null here and not an empty list, and it also makes the verdict valid.
  EXPECT_EQ(json::parse(r.out),
            json::parse(R"({"command":"template.explain-error","diagnostics":null,"schemaVersion":"1.1","valid":true})"));
}

TEST_F(NormalizeE2E, PlatformReadsFollowTheFlags) {
  const std::string attr = "/api/metric-attr-config", projects = "/api/metric-platform/projects",
                    tree = "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=proj-sales",
                    treeP = "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=P",
                    ds = "dataset-search";
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> requests;
    json lookups;
  };
  // Independent reads share one run: the configuration, the project list
  // and the dataset searches; the one tree follows on its own.
  auto together = [](std::vector<std::string> paths) { return fmt::format("{}", fmt::join(paths, " + ")); };
  // Giving one of the project and folder IDs still needs the project list and one tree, because
  // the other has to be resolved by name; giving both drops the two reads. A dataset ID drops the
  // search. The attribute configuration depends on --skip-biz-attrs alone. Where one read of a
  // wave is left, it is compared as a single path.
  const Case cases[] = {
      {{}, {together({attr, projects, ds}), tree},
       {{"metricAttrConfig", 1}, {"metricProjects", 1}, {"metricDirectoryTree", 1}, {"datasetSearch", 1}}},
      {{"--skip-biz-attrs"}, {together({projects, ds}), tree},
       {{"metricProjects", 1}, {"metricDirectoryTree", 1}, {"datasetSearch", 1}}},
      {{"--skip-id-resolve"}, {attr}, {{"metricAttrConfig", 1}}},
      {{"--skip-biz-attrs", "--skip-id-resolve"}, {}, json::object()},
      {{"--skip-biz-attrs", "--skip-id-resolve", "--project-id", "P", "--parent-dir-id", "D", "--ds-id", "S"},
       {}, json::object()},
      {{"--project-id", "P"}, {together({attr, projects, ds}), treeP},
       {{"metricAttrConfig", 1}, {"metricProjects", 1}, {"metricDirectoryTree", 1}, {"datasetSearch", 1}}},
      {{"--parent-dir-id", "D"}, {together({attr, projects, ds}), tree},
       {{"metricAttrConfig", 1}, {"metricProjects", 1}, {"metricDirectoryTree", 1}, {"datasetSearch", 1}}},
      {{"--project-id", "P", "--parent-dir-id", "D"}, {together({attr, ds})},
       {{"metricAttrConfig", 1}, {"datasetSearch", 1}}},
      {{"--ds-id", "S"}, {together({attr, projects}), tree},
       {{"metricAttrConfig", 1}, {"metricProjects", 1}, {"metricDirectoryTree", 1}}},
      {{"--skip-biz-attrs", "--project-id", "P", "--parent-dir-id", "D", "--ds-id", "S"}, {}, json::object()},
  };
  zrtest::FakeSibling fake;
  fake.setTable(platformTable());
  const std::string in = dir.write("names.csv", kByNameCSV);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.flags, " ")));
    // The fake and its log are shared by all cases, so without this a case would also see the
    // requests of those before it.
    fake.clearLog();
    std::vector<std::string> a = {"template", "normalize", in, "--check-only"};
    a.insert(a.end(), c.flags.begin(), c.flags.end());
    zrtest::RunResult r = fake.run(a);
    // The exit code is left open, since some flag sets leave the row unresolved. Output must
    // exist, though, or the parse below would throw instead of showing the error text.
    ASSERT_NE(r.out, "") << r.err;
    EXPECT_EQ(requestPaths(fake), c.requests);
    // Counters are kept per kind of request, and a kind that was not read is absent instead of
    // zero.
    EXPECT_EQ(json::parse(r.out)["summary"]["remoteLookups"], c.lookups);
  }

  // With every lookup answered, the row resolves and is ready.
  fake.clearLog();
  zrtest::RunResult r = fake.run({"template", "normalize", in, "--check-only"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const json s = json::parse(r.out)["summary"];
  EXPECT_EQ(s["readyRowCount"], 1);
  EXPECT_EQ(s["requiredBizAttrs"], json::array({"业务域"}));
  // The fourth fill is the required attribute, for which the platform offers a single option.
  EXPECT_EQ(s["autoFilledCellCount"], 4);  // project, folder, dataset, 业务域
}

TEST_F(NormalizeE2E, ErrorMessages) {
  const std::string in = dir.write("names.csv", kByNameCSV);
  // The name is percent-encoded as UTF-8, three bytes for each of its four characters, and the
  // parameters are in alphabetical order. The whole path is repeated in the error text, so a
  // change of order or encoding breaks this test.
  const std::string dsQuery =
      "/api/directory/DATA_SET/search?dirType=DATA_SET&limit=20&nameLike=%E8%AE%A2%E5%8D%95%E6%98%8E%E7%BB%86"
      "&offset=0&orderBy=fileType&permissionType=ALL&resourceOnly=true&searchCategory=ALL";
  // This good answer lets the run get past the project list, so that the tree read can be the one
  // that fails. The name must match the one in kByNameCSV, or no project would resolve and no tree
  // would be asked for.
  const json projects = json::parse(R"({"path":"/api/metric-platform/projects",
      "json":{"data":[{"id":"p1","name":"销售主题"}]}})");
  // The sibling's own "Error: " and line break are taken off before its text is embedded: the
  // expected messages end in plain boom. A prefix match is needed where the request carries a
  // query after the path.
  auto fails = [](std::string path, bool prefix) {
    json r = {{"path", path}, {"exit", 1}, {"stderr", "Error: boom\n"}};
    if (prefix) r["match"] = "prefix";
    return r;
  };
  // The sibling succeeds here but prints text that is not JSON. The n looks like the start of
  // null, so the parser complains about the o that follows, where it wants a u.
  auto garbage = [](std::string path, bool prefix) {
    json r = {{"path", path}, {"stdout", "nope\n"}};
    if (prefix) r["match"] = "prefix";
    return r;
  };
  // With the attributes skipped and the project and folder given, the dataset search is the one
  // read left, so its failure cannot be hidden by an earlier one.
  const std::vector<std::string> fixedIDs = {"--skip-biz-attrs", "--project-id", "p", "--parent-dir-id", "d"};
  struct Case {
    std::vector<json> routes;
    std::vector<std::string> flags;
    std::string err;
  };
  const Case cases[] = {
      {{fails("/api/metric-attr-config", false)}, {},
       "读取指标业务属性配置失败: CLI fetch 失败 (GET /api/metric-attr-config): boom"},
      {{garbage("/api/metric-attr-config", false)}, {},
       "解析指标业务属性配置响应失败: invalid character 'o' in literal null (expecting 'u')"},
      {{fails("/api/metric-platform/projects", false)}, {"--skip-biz-attrs"},
       "解析标准模板 ID 时获取指标主题失败: CLI fetch 失败 (GET /api/metric-platform/projects): boom"},
      {{projects, fails("/api/directory/METRIC_PLATFORM/", true)}, {"--skip-biz-attrs"},
       "解析标准模板 ID 时获取主题 p1 目录树失败: CLI fetch 失败 (GET "
       "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=p1): boom"},
      {{projects, garbage("/api/directory/METRIC_PLATFORM/", true)}, {"--skip-biz-attrs"},
       "解析主题 p1 目录树响应失败: invalid character 'o' in literal null (expecting 'u')"},
      {{fails("/api/directory/DATA_SET/", true)}, fixedIDs,
       "解析标准模板 ID 时搜索数据集 \"订单明细\" 失败: CLI fetch 失败 (GET " + dsQuery + "): boom"},
      {{garbage("/api/directory/DATA_SET/", true)}, fixedIDs,
       "解析数据集 \"订单明细\" 搜索响应失败: invalid character 'o' in literal null (expecting 'u')"},
  };
  zrtest::FakeSibling fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    fake.setTable({{"routes", c.routes}});
    // The platform is read before anything is written, so checking and writing must fail with the
    // same text; the folder listing after the loop confirms that --out was not touched.
    for (const bool check : {true, false}) {
      std::vector<std::string> a = {"template", "normalize", in, "--out", dir.file("o.xlsx")};
      if (check) a.push_back("--check-only");
      a.insert(a.end(), c.flags.begin(), c.flags.end());
      zrtest::RunResult r = fake.run(a);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "Error: " + c.err + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"names.csv"}) << "a failed read writes nothing";

  // Refused before any platform read.
  fake.setTable(platformTable());
  // The fake could answer everything at this point, so a refusal that came too late would show up
  // as a request.
  zrtest::expectStoppedBeforeSending(fake, {"template", "normalize", in, "--check-only", "--output", "csv"},
                                     "--check-only 的 --output 仅支持 json-v1");
  zrtest::expectStoppedBeforeSending(fake, {"template", "normalize", in, "--output", "json-v1"},
                                     "--output json-v1 仅用于 --check-only；写入 Excel 请使用 --out");

  // No header row: ScanReferences says so with ID resolution, Normalize without.
  const std::string noHeader = dir.write("h.csv", "x,y\n1,2\n");
  zrtest::RunResult r = fake.run({"template", "normalize", noHeader, "--skip-biz-attrs"});
  EXPECT_EQ(r.err, "Error: 未识别到表头行\n");
  r = fake.run(args({"template", "normalize", noHeader}));
  EXPECT_EQ(r.err, "Error: 未识别到可处理的数据行\n");

  // explain-error.
  struct Explain {
    std::vector<std::string> argv;
    std::string err;
  };
  // A multi-byte character comes first, and the message has to quote it whole instead of its first
  // byte.
  const std::string notJSON = dir.write("bad.json", "指标");
  const std::string other = dir.write("other.json", R"({"a":1})");
  const std::string empty = dir.write("empty.json", "{ }");
  // The format is checked before the file is read: with -f table the broken file gives the format
  // error, not the parse error. Adding --json overrides -f table, and the same file then gets as
  // far as parsing.
  const Explain explains[] = {
      // Valid JSON that is no report fails instead of passing as a clean one.
      {{"template", "explain-error", other}, "文件不是模板 report: " + other},
      {{"template", "explain-error", empty}, "文件不是模板 report: " + empty},
      {{"-f", "table", "template", "explain-error", notJSON}, "template explain-error 只支持 --json 或 -f json"},
      {{"template", "explain-error", dir.file("missing.json")},
       "读取模板 report 失败: open " + dir.file("missing.json") + ": no such file or directory"},
      {{"template", "explain-error", notJSON},
       "解析模板 report 失败: invalid character '指' looking for beginning of value"},
      {{"-f", "table", "template", "explain-error", "--json", notJSON},
       "解析模板 report 失败: invalid character '指' looking for beginning of value"},
  };
  for (const Explain& e : explains) {
    r = zrtest::runZururirodo(e.argv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: " + e.err + "\n");
    EXPECT_EQ(r.out, "");
  }
  // A saved check result still explains (it carries diagnostics).
  const std::string check = dir.write(
      "check.json",
      R"({"command":"template.normalize.check","diagnostics":[{"code":"TEMPLATE_REQUIRED_VALUE",)"
      R"("severity":"error","sheet":"CSV","row":2,"column":"名称","message":"m"}],"valid":false})");
  r = zrtest::runZururirodo({"template", "explain-error", check});
  // The exit code tells whether the report could be explained, not whether it was clean, so a
  // report with errors exits 0 with valid set to false.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["valid"], false);
}

TEST_F(NormalizeE2E, SamePathIsRefusedBeforeAnythingHappens) {
  const std::string original = zrtest::readFile(ZR_SOURCE_DIR "/examples/customer_metrics.xlsx");
  // An empty original would make the later comparisons prove nothing about the content.
  ASSERT_FALSE(original.empty());
  dir.write("metrics.xlsx", original);
  // A hard link has another name but the same inode, so comparing path texts, even tidied ones,
  // would miss it.
  ASSERT_EQ(::link(dir.file("metrics.xlsx").c_str(), dir.file("alias.xlsx").c_str()), 0);
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  // The first four cases reach the input by the same name, through a ./ prefix, through the link
  // and by the full path given as the report. In the last one neither file exists yet, so there is
  // no inode to compare and the two spellings have to be recognized as one path.
  const Case cases[] = {
      {{"--out", "metrics.xlsx"},
       "输出路径 \"metrics.xlsx\" 与输入文件是同一个文件，写入会覆盖原始文件；请用 --out 指定其他路径"},
      {{"--out", "./metrics.xlsx"},
       "输出路径 \"./metrics.xlsx\" 与输入文件是同一个文件，写入会覆盖原始文件；请用 --out 指定其他路径"},
      {{"--out", "alias.xlsx"},
       "输出路径 \"alias.xlsx\" 与输入文件是同一个文件，写入会覆盖原始文件；请用 --out 指定其他路径"},
      {{"--report", dir.file("metrics.xlsx")},
       "报告路径 \"" + dir.file("metrics.xlsx") +
           "\" 与输入文件是同一个文件，写入会覆盖原始文件；请用 --report 指定其他路径"},
      {{"--out", "o.xlsx", "--report", "./o.xlsx"},
       "输出路径 \"o.xlsx\" 与报告路径 \"./o.xlsx\" 是同一个文件；请用 --out 和 --report 指定不同的路径"},
  };
  zrtest::FakeSibling fake;
  fake.setTable(platformTable());
  // No offline flags are passed, so a refusal made after the platform reads would be noticed as
  // requests sent.
  for (const Case& c : cases) {
    std::vector<std::string> a = {"template", "normalize", "metrics.xlsx"};
    a.insert(a.end(), c.flags.begin(), c.flags.end());
    zrtest::expectStoppedBeforeSending(fake, a, c.err, inDir());
    EXPECT_EQ(zrtest::readFile(dir.file("metrics.xlsx")), original);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"alias.xlsx", "metrics.xlsx"}));
  }
}

TEST_F(NormalizeE2E, FailedWriteLeavesNoPartialAndNoTemporaryFile) {
  dir.write("in.csv", kMixedCSV);
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string dirAt;  // a folder standing where a file is to go
  };
  const Case cases[] = {
      {"directory at the report path", {"--out", "o.xlsx", "--report", "r.json"}, "r.json"},
      {"directory at the output path", {"--out", "o.xlsx", "--report", "r.json"}, "o.xlsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::TempDir work;
    work.write("in.csv", kMixedCSV);
    // Writing a file below the target name turns that name into a folder. The folder is not empty,
    // so it cannot be replaced by moving a file there, and its content shows afterwards that it
    // was left alone.
    work.write(c.dirAt + "/keep", "earlier");
    zrtest::RunOptions o;
    o.cwd = work.path();
    std::vector<std::string> a = {"template", "normalize", "in.csv"};
    a.insert(a.end(), c.flags.begin(), c.flags.end());
    zrtest::RunResult r = zrtest::runZururirodo(args(a), o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(zrtest::readFile(work.file(c.dirAt + "/keep")), "earlier");
    for (const auto& name : listing(work.path())) {
      // Besides the input and the blocking folder, o.xlsx may remain: when the report is what
      // fails, the workbook may already be in its place. A name outside these three would be a
      // leftover.
      EXPECT_TRUE(name == "in.csv" || name == c.dirAt || name == "o.xlsx") << "left behind: " << name;
    }
    // The workbook has to be in place before the report is, or a report would describe a workbook
    // that does not exist.
    if (c.dirAt == "o.xlsx") {
      EXPECT_FALSE(fs::exists(work.file("r.json"))) << "no report without a workbook";
    }
    // In the second case o.xlsx is the folder, so this check applies to the first one. Opening the
    // file with openpyxl is the proof that it was not cut short.
    if (fs::is_regular_file(work.file("o.xlsx"))) {
      EXPECT_TRUE(zrtest::probe(work.file("o.xlsx")).has_value()) << "a workbook left is a whole one";
    }
  }
}

TEST_F(NormalizeE2E, StandardWorkbookNormalizesAgainToTheSameRows) {
  dir.write("customer.xlsx", zrtest::readFile(ZR_SOURCE_DIR "/examples/customer_metrics.xlsx"));
  zrtest::RunResult r =
      zrtest::runZururirodo(args({"template", "normalize", "customer.xlsx", "--out", "one.xlsx"}), inDir());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json first = json::parse(r.out)["summary"];
  // The second run reads the first run's output, with its summary sheet, starred headers and
  // status columns. Those additions must not be taken for metrics or for unknown input.
  r = zrtest::runZururirodo(args({"template", "normalize", "one.xlsx", "--out", "two.xlsx"}), inDir());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json second = json::parse(r.out)["summary"];

  EXPECT_EQ(second["rowCount"], first["rowCount"]) << "the summary sheet's rows are not metrics";
  EXPECT_EQ(second["readyRowCount"], first["readyRowCount"]);
  EXPECT_EQ(second["needsReviewCount"], first["needsReviewCount"]);
  EXPECT_EQ(second["errorRowCount"], first["errorRowCount"]);
  EXPECT_EQ(second["sheets"], first["sheets"]);
  const auto one = zrtest::probe(dir.file("one.xlsx"));
  const auto two = zrtest::probe(dir.file("two.xlsx"));
  ASSERT_TRUE(one && two);
  const auto rowsOne = templateRows(*one);
  // Two empty maps would also be equal, so the comparison below needs at least one row to mean
  // something.
  EXPECT_FALSE(rowsOne.empty());
  EXPECT_EQ(templateRows(*two), rowsOne);
}

// The bundled messy list as a reviewer gets it: every sheet frozen below its
// header with a filter over header and data, dropdowns on the fixed-value
// columns, print set-up, and the dropped column with its hint below the
// summary's data.
TEST_F(NormalizeE2E, StandardWorkbookIsLaidOutForReview) {
  dir.write("customer.xlsx", zrtest::readFile(ZR_SOURCE_DIR "/examples/customer_metrics.xlsx"));
  zrtest::RunResult r =
      zrtest::runZururirodo(args({"template", "normalize", "customer.xlsx", "--out", "o.xlsx"}), inDir());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json summary = json::parse(r.out)["summary"];
  EXPECT_EQ(summary["droppedColumns"], json::array({"客户备注"}));
  EXPECT_EQ(summary["droppedColumnHints"], json::parse(R"([{"column":"客户备注","suggestion":null}])"));

  const auto layout = zrtest::probeLayout(dir.file("o.xlsx"));
  const auto wb = zrtest::probe(dir.file("o.xlsx"));
  ASSERT_TRUE(layout && wb);
  ASSERT_EQ(layout->size(), 9u);
  // The positions below follow from this count. With 4 rows the header on row 3 is followed by
  // data to row 7, the filter covers A3:G7, row 8 stays blank, the heading for unknown columns is
  // on row 9 and the dropped column on row 10.
  const int rows = summary["rowCount"];
  const auto& s = (*layout)["汇总"];
  EXPECT_EQ(s["freeze"], "A4");
  // The filter ends with the last metric, so filtering or sorting leaves the block of unknown
  // columns below it alone.
  EXPECT_EQ(s["filter"], "A3:G" + std::to_string(3 + rows));
  EXPECT_EQ(s["titleRows"], "$3:$3");
  const auto& cells = (*wb)["data"]["汇总"]["cells"];
  const std::string block = std::to_string(3 + rows + 2);
  EXPECT_EQ(cells["A" + block], "未识别的列");
  EXPECT_EQ(cells["B" + block], "可能对应的标准列");
  EXPECT_EQ(cells["A" + std::to_string(3 + rows + 3)], "客户备注");
  EXPECT_EQ(cells["B" + std::to_string(3 + rows + 3)], "无");

  for (const auto& [name, sheet] : layout->items()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sheet["orientation"], "landscape");
    EXPECT_TRUE(sheet["fitToPage"]);
    EXPECT_EQ(sheet["fitToWidth"], 1);
    // Zero puts no limit on the number of pages downwards: the sheet is scaled to one page in
    // width and may run as long as its rows need.
    EXPECT_EQ(sheet["fitToHeight"], 0);
    if (name == "汇总") continue;
    EXPECT_EQ(sheet["freeze"], "A2");
    EXPECT_EQ(sheet["titleRows"], "$1:$1");
    // 指标类型 leads every template sheet, with its dropdown.
    ASSERT_FALSE(sheet["validations"].empty());
    // The range runs to the last row an xlsx sheet can have, so rows the customer adds later get
    // the dropdown as well.
    EXPECT_EQ(sheet["validations"][0]["sqref"], "A2:A1048576");
    EXPECT_EQ(sheet["validations"][0]["formula1"], "\"原子指标,复合指标,衍生指标\"");
    // The warning style asks before it accepts a value outside the list, where the stop style
    // would refuse it outright.
    for (const auto& v : sheet["validations"]) EXPECT_EQ(v["errorStyle"], "warning");
  }
  // Rows whose 问题说明 holds several problems are as tall as their lines.
  const auto& heights = (*layout)["原子指标模板"]["heights"];
  ASSERT_TRUE(heights.contains("2"));
  // At least five lines of 15 points, so 75 points or more for the first data row.
  EXPECT_GE(heights["2"].get<double>(), 5 * 15.0);
}

}  // namespace

namespace {

// Names typed with an ideographic space match the platform's names however
// either side spells the blank.
TEST_F(NormalizeE2E, IdeographicSpaceInNamesResolves) {
  zrtest::FakeSibling fake;
  // The project has the wide space on the platform and no blank in the customer's file, while the
  // folder has it on both sides. The tree route has no prefix match, so it answers only if the
  // project was resolved to proj-sales.
  fake.setTable(json::parse(R"({"routes":[
    {"method":"GET","path":"/api/metric-platform/projects","json":{"result":"ok","data":[
      {"id":"proj-sales","name":"销售　主题"}]}},
    {"method":"GET","path":"/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=proj-sales",
     "json":{"result":"ok","data":{"id":"root","name":"销售　主题","contents":[
       {"id":"dir-fin","name":"财务　报表"}]}}},
    {"method":"GET","path":"/api/directory/DATA_SET/search?","match":"prefix",
     "json":{"result":"ok","data":{"list":[{"id":"ds-orders","name":"订单明细"}]}}}
  ]})"));
  const std::string in = dir.write(
      "names.csv",
      "指标名称,指标类型,业务口径,指标主题名称,保存至,数据集,来源字段,聚合方式,适用维度,责任人\n"
      "销售额,原子,合计,销售主题,财务　报表,订单明细,pay_amount,求和,日期,张三\n");
  zrtest::RunResult r = fake.run({"template", "normalize", in, "--check-only", "--skip-biz-attrs"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const json s = json::parse(r.out)["summary"];
  EXPECT_EQ(s["readyRowCount"], 1) << r.out;
  // One less than with the attributes on, since --skip-biz-attrs leaves no attribute to fill.
  EXPECT_EQ(s["autoFilledCellCount"], 3);  // project, folder, dataset
}

// The input is read once: a pipe on standard input works with ID
// resolution on, and an empty CSV gets the header and row messages.
TEST_F(NormalizeE2E, InputReadOnce) {
  zrtest::FakeSibling fake;
  fake.setTable(platformTable());
  const std::string csv = dir.write("names.csv", kByNameCSV);
  const std::string standard = dir.file("std.xlsx");
  // Written offline, so the workbook still holds names without IDs and the piped run below has
  // something to resolve.
  ASSERT_EQ(fake.run(args({"template", "normalize", csv, "--out", standard})).exitCode, 0);

  zrtest::RunOptions piped;
  // A pipe cannot be rewound, so the scan for names to look up and the normalizing itself must
  // share one read of the bytes. The path /dev/stdin has no extension either, so the workbook has
  // to be accepted without one.
  piped.stdinData = zrtest::readFile(standard);
  zrtest::RunResult r = fake.run(
      {"template", "normalize", "/dev/stdin", "--check-only", "--skip-biz-attrs"}, piped);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_NE(r.out, "") << r.err;
  const json s = json::parse(r.out)["summary"];
  EXPECT_EQ(s["readyRowCount"], 1) << r.out;
  // The count proves that ID resolution ran on the piped data; a run that skipped it could not
  // show a project lookup.
  EXPECT_EQ(s["remoteLookups"]["metricProjects"], 1);

  const std::string empty = dir.write("empty.csv", "");
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  };
  // Which message an empty file gets depends on the step that sees it first. With ID resolution
  // on, the scan for names misses the header row; without it, normalizing finds no rows to work
  // on.
  const Case cases[] = {
      {{"--skip-biz-attrs"}, "Error: 未识别到表头行\n"},
      {{"--skip-biz-attrs", "--skip-id-resolve"}, "Error: 未识别到可处理的数据行\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> a = {"template", "normalize", empty, "--check-only"};
    a.insert(a.end(), c.flags.begin(), c.flags.end());
    zrtest::RunResult e = fake.run(a);
    EXPECT_EQ(e.exitCode, 1);
    EXPECT_EQ(e.err, c.want);
  }
}

}  // namespace
