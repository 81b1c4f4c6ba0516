/*
 * Checks how a report is filled with diagnostics, rendered as JSON and written to disk. One sample
 * report and its expected text serve both the rendering test and the file test, so a change to the
 * format or the sample has to be made in both constants. The diagnostics tests go from a sheet
 * name and a column to the expected and example texts a user sees. The file tests run in a folder
 * of their own under a fixed umask and, besides contents and modes, list the folder to prove that
 * a write, successful or failed, leaves nothing extra behind.
 */
#include "metrictemplate/internal/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "jsonx/jsonx.h"

namespace zururirodo::metrictemplate {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string pretty(const nlohmann::ordered_json& j) { return jsonx::pretty(j); }

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened gives an
// empty string, which then fails the caller's comparison.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ReportPath, Notes and the diagnostic's example stay empty on purpose, so that the expected text
// can show those keys being left out.
Report smallReport() {
  Report r;
  r.InputPath = "in/客户.xlsx";
  r.OutputPath = "out.xlsx";
  r.SheetName = "Sheet1";
  r.HeaderRow = 3;
  r.RowCount = 1;
  r.OutputRowCount = 1;
  r.NeedsReviewCount = 1;
  r.AutoFilledCellCount = 2;
  // The entries of this map and the next are given in the reverse of the order in which they must
  // be written. The key with <, > and & also exercises the escapes.
  r.MappedColumns = {{"指标名称", "名称"}, {"a<b>&c", "业务口径"}};
  r.RemoteLookups = {{"metricProjects", 1}, {"datasetSearch", 2}};
  // The numbers are the output, ready, review and error counts, in that order.
  r.Sheets = {{"原子指标模板", 1, 0, 1, 0}};
  r.Diagnostics = {{"TEMPLATE_NEEDS_REVIEW", "review", "Sheet1", 4, "责任人",
                    "责任人未填写，需确认；创建计划默认使用当前登录用户", "必填", ""}};
  return r;
}

const char* const kSmallReportJSON = R"({
  "inputPath": "in/客户.xlsx",
  "outputPath": "out.xlsx",
  "sheetName": "Sheet1",
  "headerRow": 3,
  "rowCount": 1,
  "outputRowCount": 1,
  "readyRowCount": 0,
  "needsReviewCount": 1,
  "errorRowCount": 0,
  "droppedColumnCount": 0,
  "autoFilledCellCount": 2,
  "mappedColumns": {
    "a\u003cb\u003e\u0026c": "业务口径",
    "指标名称": "名称"
  },
  "droppedColumns": [],
  "droppedColumnHints": [],
  "requiredBizAttrs": null,
  "remoteLookups": {
    "datasetSearch": 2,
    "metricProjects": 1
  },
  "sheets": [
    {
      "name": "原子指标模板",
      "outputRowCount": 1,
      "readyRowCount": 0,
      "needsReviewCount": 1,
      "errorRowCount": 0
    }
  ],
  "diagnostics": [
    {
      "code": "TEMPLATE_NEEDS_REVIEW",
      "severity": "review",
      "sheet": "Sheet1",
      "row": 4,
      "column": "责任人",
      "message": "责任人未填写，需确认；创建计划默认使用当前登录用户",
      "expected": "必填"
    }
  ]
})";

TEST(ReportJSON, KeyOrderEscapesAndOmissions) {
  EXPECT_EQ(pretty(ReportJSON(smallReport())), kSmallReportJSON);
}

TEST(ReportJSON, EmptyReportKeepsTheAlwaysWrittenKeys) {
  // Both sides are parsed and dumped again, so this compares keys and values but not their order
  // or layout. A key that should be absent, such as sheets, diagnostics or notes, would still make
  // it fail.
  EXPECT_EQ(jsonx::compact(nlohmann::json::parse(pretty(ReportJSON(Report{})))),
            jsonx::compact(nlohmann::json::parse(R"({
              "inputPath": "", "outputPath": "", "headerRow": 0, "rowCount": 0,
              "outputRowCount": 0, "readyRowCount": 0, "needsReviewCount": 0,
              "errorRowCount": 0, "droppedColumnCount": 0, "autoFilledCellCount": 0,
              "mappedColumns": {}, "droppedColumns": [], "droppedColumnHints": [],
              "requiredBizAttrs": null,
              "remoteLookups": {}})")));
  // An empty list of required attributes is "none" as well.
  Report r;
  r.RequiredBizAttrs = std::vector<std::string>{};
  EXPECT_TRUE(ReportJSON(r)["requiredBizAttrs"].is_null());
}

TEST(ReportJSON, OptionalKeysWhenPresent) {
  Report r;
  r.ReportPath = "r.json";
  r.DroppedColumns = {"备注", "同比增长率"};
  r.DroppedColumnHints = {{"备注", std::nullopt}, {"同比增长率", "计算公式"}};
  r.RequiredBizAttrs = std::vector<std::string>{"区域", "部门"};
  r.Notes = {"检测到"};
  r.Diagnostics = {{"TEMPLATE_MISSING_COLUMN", "error", "CSV", 1, "", "m", "", "ex"}};
  const auto j = ReportJSON(r);
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so this list also checks the order of the keys. The
  // sheet name and the sheet list are empty in this report and their keys do not appear.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("inputPath", "outputPath", "reportPath", "headerRow", "rowCount",
                                "outputRowCount", "readyRowCount", "needsReviewCount",
                                "errorRowCount", "droppedColumnCount", "autoFilledCellCount",
                                "mappedColumns", "droppedColumns", "droppedColumnHints",
                                "requiredBizAttrs", "remoteLookups", "diagnostics", "notes"));
  // One hint per dropped column, null where nothing comes close.
  EXPECT_EQ(j["droppedColumnHints"].dump(),
            R"([{"column":"备注","suggestion":null},{"column":"同比增长率","suggestion":"计算公式"}])");
  EXPECT_EQ(jsonx::compact(nlohmann::json::parse(j["requiredBizAttrs"].dump())),
            R"(["区域","部门"])");
  // An empty column is still written, while an empty expected is left out.
  EXPECT_EQ(pretty(j["diagnostics"][0]), R"({
  "code": "TEMPLATE_MISSING_COLUMN",
  "severity": "error",
  "sheet": "CSV",
  "row": 1,
  "column": "",
  "message": "m",
  "example": "ex"
})");
}

TEST(MissingColumnDiagnostics, RequiredColumnsPerSheet) {
  Report r;
  // The map goes from column index to title and may have blank titles (index 2) and gaps (index
  // 3). Three of the columns required on an ordinary sheet are there, so the owner column alone is
  // reported.
  const HeaderMap header = {{0, "名称"}, {1, "业务口径"}, {2, ""}, {4, "指标类型"}};
  appendMissingColumnDiagnostics(r, "客户表", 3, header);
  ASSERT_EQ(r.Diagnostics.size(), 1u);
  const Diagnostic& d = r.Diagnostics[0];
  EXPECT_EQ(d.Code, "TEMPLATE_MISSING_COLUMN");
  EXPECT_EQ(d.Severity, "error");
  EXPECT_EQ(d.Sheet, "客户表");
  EXPECT_EQ(d.Row, 3);
  EXPECT_EQ(d.Column, "责任人");
  EXPECT_EQ(d.Message, "缺少必填列 \"责任人\"");
  EXPECT_EQ(d.Expected, "模板表头包含列 责任人");
  EXPECT_EQ(d.Example, "当前登录用户");

  Report atomic;
  // An empty header reports the whole required set, in a fixed order. The atomic sheet also asks
  // for 适用维度, which the ordinary sheet above did not.
  appendMissingColumnDiagnostics(atomic, "原子指标模板", 1, {});
  std::vector<std::string> columns;
  for (const auto& x : atomic.Diagnostics) columns.push_back(x.Column);
  EXPECT_THAT(columns, ElementsAre("指标类型", "名称", "业务口径", "责任人", "适用维度"));
  EXPECT_EQ(atomic.Diagnostics[0].Example, "原子指标");

  Report composite;
  // With the name column present, four diagnostics remain, the formula column last. The example
  // for the metric type depends on the sheet: 复合指标 here, 原子指标 on the atomic one.
  appendMissingColumnDiagnostics(composite, "复合指标模板", 1, {{0, "名称"}});
  ASSERT_EQ(composite.Diagnostics.size(), 4u);
  EXPECT_EQ(composite.Diagnostics[0].Example, "复合指标");
  EXPECT_EQ(composite.Diagnostics[3].Column, "计算公式");
  EXPECT_EQ(composite.Diagnostics[3].Example, "sales / orders");
}

TEST(IssueDiagnostic, ExpectedAndExampleFromTheSchema) {
  // Expected is put together from what the schema knows of a column: whether it is required, the
  // allowed values, the length and the pattern. 衍生类型 gets the generic sentence for both texts,
  // 时间粒度 for its example only. The type column appears twice because its allowed value changes
  // with the sheet, and Sheet1 is treated as atomic.
  struct Case {
    std::string sheet, column, expected, example;
  } cases[] = {
      {"Sheet1", "聚合方式",
       "必填条件: 字段表达式为空时；可选值: SUM | CNT | CNT_DISTINCT | AVG | MAX | MIN | NUL",
       "SUM"},
      {"Sheet1", "名称", R"(必填；长度不超过 50 个字符；匹配: ^[\w\u4e00-\u9fa5]+$)", "示例销售额"},
      {"Sheet1", "衍生类型", "符合列 衍生类型 的模板约束",
       "按 expected 修正该单元格后重新运行 check-only"},
      {"Sheet1", "时间粒度", "最近N/同环比的时间粒度。可填日、周、月、季度、年。",
       "按 expected 修正该单元格后重新运行 check-only"},
      // Formula columns are described by the composite template wherever they occur.
      {"Sheet1", "引用指标",
       "必填条件: 计算公式包含裸 token 且公式字段映射为空时；引用格式: token=指标名称或指标ID；"
       "多项使用分号分隔；解析指标名称/ID并将公式 token 改写为 [metricId]",
       "sales=示例销售额; orders=示例订单数"},
      {"Sheet1", "公式来源数据集ID",
       "用于先创建或复用基础原子指标，再将复合公式 token 改写为 [metricId]", "ds_xxx"},
      {"复合指标模板", "指标类型", "必填；可选值: 复合指标；原子指标→ATOMIC；复合指标→COMPOSITE",
       "复合指标"},
      {"Sheet1", "指标类型", "必填；可选值: 原子指标；原子指标→ATOMIC；复合指标→COMPOSITE",
       "原子指标"},
  };
  for (const auto& c : cases) {
    // Code, severity and message are the same for each case, so differences in the two texts can
    // come from the sheet and the column alone.
    const Diagnostic d =
        issueDiagnostic(c.sheet, 7, "TEMPLATE_INVALID_VALUE", c.column, "error", "m");
    EXPECT_EQ(d.Expected, c.expected) << c.column;
    EXPECT_EQ(d.Example, c.example) << c.column;
    EXPECT_EQ(d.Row, 7);
    EXPECT_EQ(d.Sheet, c.sheet);
    EXPECT_EQ(d.Column, c.column);
  }
}

TEST(DiagnosticExample, FallbacksForColumnsWithoutExample) {
  // A blank example counts as none, so the column's own fallback is used; a given one such as x
  // takes precedence. A column without a fallback of its own gets the generic sentence.
  EXPECT_EQ(diagnosticExample("公式字段映射", " "), "sales=amount,SUM; orders=order_id,CNT_DISTINCT");
  EXPECT_EQ(diagnosticExample("公式字段映射", "x"), "x");
  EXPECT_EQ(diagnosticExample("数据集", ""), "按 expected 修正该单元格后重新运行 check-only");
}

TEST(UniqueStrings, TrimsDropsEmptyAndRepeats) {
  // Trimming comes before comparing, so " b" and "b " are one value, and the ideographic space
  // trims to nothing and is dropped. The order is that of first appearance: seven inputs leave b,
  // a, c.
  const std::vector<std::string> in = {" b", "a", "", "b ", "\u3000", "a", "c"};
  EXPECT_THAT(uniqueStrings(in), ElementsAre("b", "a", "c"));
  EXPECT_THAT(uniqueStrings({}), IsEmpty());
}

// The folder name holds the process ID and the test name, so tests running in parallel processes
// do not share one.
class WriteReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("zr-report-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The mode checks depend on this mask: a new file gets 0666 less 022, which is 0644, and a new
    // folder 0755. The mask belongs to the whole process, so TearDown puts the old one back.
    oldMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldMask_);
    fs::remove_all(dir_);
  }
  // Directory iteration has no defined order, hence the sort. Everything in the folder is listed,
  // so a stray temporary file would fail the comparison.
  std::vector<std::string> entries(const fs::path& d) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static unsigned modeOf(const fs::path& p) {
    // Zeroed first, so that if stat fails the mode reads 0 and matches none of the expected
    // values. The mask drops the file type and keeps the permission bits.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  fs::path dir_;
  mode_t oldMask_ = 0;
};

TEST_F(WriteReportTest, WritesIndentedJSONWithLineFeedAndCreatesFolders) {
  const fs::path path = dir_ / "a" / "b" / "report.json";
  ASSERT_TRUE(writeReport(path.string(), smallReport()));
  EXPECT_EQ(readFile(path), std::string(kSmallReportJSON) + "\n");
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(modeOf(dir_ / "a"), 0755u);
  EXPECT_THAT(entries(dir_ / "a" / "b"), ElementsAre("report.json"));
}

TEST_F(WriteReportTest, ReplacesAnExistingReportKeepingItsMode) {
  const fs::path path = dir_ / "report.json";
  { std::ofstream(path) << "old contents that are longer than nothing"; }
  ::chmod(path.c_str(), 0600);
  // A new file would get 0644 under the fixture's mask, so finding 0600 afterwards shows that the
  // mode was carried over from the old report.
  ASSERT_TRUE(writeReport(path.string(), Report{}));
  EXPECT_EQ(readFile(path).substr(0, 2), "{\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_THAT(entries(dir_), ElementsAre("report.json"));
}

TEST_F(WriteReportTest, WritesThroughASymbolicLink) {
  fs::create_directories(dir_ / "real");
  { std::ofstream(dir_ / "real" / "r.json") << "old"; }
  fs::create_symlink(dir_ / "real" / "r.json", dir_ / "link.json");
  // The link must stay a link and the file it points to must get the new text; replacing the path
  // itself would turn the link into a regular file and leave the target old.
  ASSERT_TRUE(writeReport((dir_ / "link.json").string(), Report{}));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(readFile(dir_ / "real" / "r.json").substr(0, 2), "{\n");
  EXPECT_THAT(entries(dir_ / "real"), ElementsAre("r.json"));
}

TEST_F(WriteReportTest, FailuresLeaveNoFileBehind) {
  // A folder where the report should go.
  fs::create_directories(dir_ / "report.json" / "inner");
  // The target path is a non-empty folder. The error must name it, nothing may be left beside it,
  // and inner must still be there.
  auto st = writeReport((dir_ / "report.json").string(), smallReport());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::HasSubstr("report.json"));
  EXPECT_THAT(entries(dir_), ElementsAre("report.json"));
  EXPECT_THAT(entries(dir_ / "report.json"), ElementsAre("inner"));

  // A file where a parent folder should be.
  { std::ofstream(dir_ / "plain") << "x"; }
  // The parent folder cannot be created because a regular file has its name; that file must keep
  // its contents.
  st = writeReport((dir_ / "plain" / "report.json").string(), smallReport());
  ASSERT_FALSE(st);
  EXPECT_EQ(readFile(dir_ / "plain"), "x");
  EXPECT_THAT(entries(dir_), ElementsAre("plain", "report.json"));
}

TEST_F(WriteReportTest, ReadOnlyFolderFailsCleanly) {
  // Permission bits do not stop root, so the write would succeed and the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(dir_ / "ro");
  ::chmod((dir_ / "ro").c_str(), 0555);
  // The mode is restored before the first assertion, because a failing ASSERT leaves the test at
  // once and TearDown could not delete a leftover from a read-only folder.
  auto st = writeReport((dir_ / "ro" / "report.json").string(), smallReport());
  ::chmod((dir_ / "ro").c_str(), 0755);
  ASSERT_FALSE(st);
  // The message names the report's own path, whatever file the writer tried to open.
  EXPECT_EQ(st.error().message(),
            "open " + (dir_ / "ro" / "report.json").string() + ": permission denied");
  EXPECT_THAT(entries(dir_ / "ro"), IsEmpty());
}

}  // namespace
}  // namespace zururirodo::metrictemplate
