#include "metrictemplate/normalize.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "metrictemplate/internal/normalize_sheets.h"
#include "metrictemplate/internal/report.h"
#include "metrictemplate/name_source_fake.h"
#include "metrictemplate/xlsx_writer.h"
#include "sheetread/sheetread.h"

namespace zururirodo::metrictemplate {
namespace {

namespace fs = std::filesystem;

class NormalizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and test name keep tests in parallel processes out of each other's directory.
    // A process ID can come round again, so leftovers are removed before the directory is created.
    dir_ = fs::temp_directory_path() / ("zr-normalize-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps line endings and byte order marks exactly as the test spells them. The
  // temporary stream closes at the end of its statement, so the file is complete before its path
  // is returned.
  std::string writeCSV(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << body;
    return p.string();
  }

  // Offline: no attribute configuration, no ID lookups.
  Result<Report> normalizeOffline(NormalizeRequest request) {
    // The request is a copy, so the flags set here do not reach the caller's object.
    request.SkipBizAttrs = true;
    request.SkipIDResolve = true;
    return Normalize(request, names_);
  }

  fs::path dir_;
  FakeNameSource names_;
};

// Eleven columns ending in a newline, so data rows can be appended directly. A row that ends in a
// comma leaves the last column, the formula, blank.
const std::string kHeader =
    "指标名称,指标类型,业务口径,指标主题ID,指标目录ID,数据集ID,来源字段,聚合方式,适用维度,责任人,计算公式\n";

TEST_F(NormalizeTest, StatusesCountsAndSheetsOfAMixedFile) {
  // The header is row 1, so 销售额 is row 2 (ready), 订单数 is row 3 (review) and 坏名字% is row 4 (error).
  // The blank line and the second header add nothing to the count of three.
  std::string input = writeCSV(
      "m.csv", kHeader +
                   "销售额,原子,订单金额,p1,d1,ds1,amount,求和,日期,张三,\n"
                   "订单数,,订单数,p1,d1,ds1,order_id,count,日期,,\n"  // no owner: review
                   "坏名字%,原子,,p1,d1,ds1,amount,SUM,日期,张三,\n"     // bad name, no definition
                   "\n" + kHeader);
  auto report = normalizeOffline({.InputPath = input, .CheckOnly = true});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->SheetName, "CSV");
  EXPECT_EQ(report->HeaderRow, 1);
  EXPECT_EQ(report->RowCount, 3);  // the repeated header row is not taken
  EXPECT_EQ(report->ReadyRowCount, 1);
  EXPECT_EQ(report->NeedsReviewCount, 1);
  EXPECT_EQ(report->ErrorRowCount, 1);
  EXPECT_EQ(report->OutputRowCount, 3);
  // The workbook's summary sheet has no entry here, so index 0 is already the atomic template. It
  // holds all three rows: a row in error is still output, and so is 订单数, which has no type.
  ASSERT_EQ(report->Sheets.size(), 8u);
  EXPECT_EQ(report->Sheets[0].Name, "原子指标模板");
  EXPECT_EQ(report->Sheets[0].OutputRowCount, 3);
  // Diagnostics carry the sheet's own row numbers.
  bool sawRow3 = false;
  for (const Diagnostic& d : report->Diagnostics) sawRow3 |= d.Row == 3 && d.Column == "责任人";
  EXPECT_TRUE(sawRow3);
  EXPECT_FALSE(fs::exists(dir_ / "out.xlsx"));
}

TEST_F(NormalizeTest, FailuresBeforeAnyRow) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"名称,别的\n甲,乙\n", "未识别到可处理的数据行"},  // one recognised header cell only
      {kHeader, "未识别到可处理的数据行"},               // header without data rows
  };
  for (const Case& c : cases) {
    auto report = normalizeOffline({.InputPath = writeCSV("f.csv", c.body), .CheckOnly = true});
    ASSERT_FALSE(report) << c.body;
    EXPECT_EQ(report.error().message(), c.message) << c.body;
  }
  // One space counts as no input at all.
  EXPECT_EQ(normalizeOffline({.InputPath = " "}).error().message(), "input 不能为空");
  NormalizeOptions options;
  options.InputPath = "x.csv";
  EXPECT_EQ(normalizeSheets(options, {}).error().message(), "out 不能为空");
}

// A standard workbook this tool wrote normalizes again to the same rows; its
// own summary sheet is not read as a second copy of every metric.
TEST_F(NormalizeTest, OwnWorkbookNormalizesAgainWithoutTheSummaryRows) {
  std::string input = writeCSV(
      "m.csv", kHeader + "销售额,原子,订单金额,p1,d1,ds1,amount,求和,日期,张三,\n"
                         "客单价,复合,金额除以订单,p1,d1,,,,日期,张三,[销售额]/[订单数]\n");
  // Without CheckOnly both files are written. The request stays in a variable because its paths
  // are needed again after the run.
  NormalizeRequest first{.InputPath = input,
                         .OutputPath = (dir_ / "std.xlsx").string(),
                         .ReportPath = (dir_ / "std.report.json").string()};
  auto report = normalizeOffline(first);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_TRUE(fs::exists(first.OutputPath));
  ASSERT_TRUE(fs::exists(first.ReportPath));

  auto again = normalizeOffline({.InputPath = first.OutputPath, .CheckOnly = true});
  ASSERT_TRUE(again) << again.error().message();
  // The input has two metrics. Reading the summary's list as well would give four.
  EXPECT_EQ(again->RowCount, report->RowCount);
  EXPECT_EQ(again->SheetName, "原子指标模板");

  auto book = sheetread::Read(first.OutputPath);
  ASSERT_TRUE(book);
  // Eight templates plus the summary in front, which the report's sheet list leaves out.
  ASSERT_EQ(book->Sheets.size(), 9u);
  EXPECT_EQ(book->Sheets[0].Name, "汇总");
}

TEST_F(NormalizeTest, SemanticMappingNotes) {
  // The extra column 同比增长率 causes the first note. 近30天 in the name and definition causes the
  // second, because no row of the input is a derived metric.
  std::string input = writeCSV(
      "m.csv",
      "指标名称,指标类型,业务口径,数据集ID,来源字段,聚合方式,适用维度,责任人,同比增长率\n"
      "近30天销售额,原子,近30天订单金额,ds1,amount,求和,日期,张三,12%\n");
  auto report = normalizeOffline({.InputPath = input, .CheckOnly = true});
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->Notes.size(), 2u);
  EXPECT_TRUE(report->Notes[0].starts_with("检测到原始表包含疑似业务语义列"));
  EXPECT_EQ(report->Notes[1],
            "检测到指标名称/业务口径中存在疑似最近N/时间窗口衍生语义（如最近、最近N、近7、近30、近一周、近一个月），"
            "但所有衍生指标 sheet 均为空。请回到语义映射阶段检查是否漏建最近N/时间窗口衍生指标；"
            "不要直接交付缺少该类衍生指标的模板。示例指标：近30天销售额");
}

// An empty CSV is one sheet without rows: the header and row stages say
// what is missing, not the Excel reader.
TEST_F(NormalizeTest, EmptyCSVGetsTheOrdinaryMessages) {
  for (const std::string body : {"", "\n\r\n\n", "\xEF\xBB\xBF"}) {
    // The bodies are invisible when printed, so the trace shows their sizes: 0, 4 and 3 bytes.
    SCOPED_TRACE(body.size());
    const std::string input = writeCSV("empty.csv", body);
    auto offline = normalizeOffline({.InputPath = input, .CheckOnly = true});
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().message(), "未识别到可处理的数据行");
    auto scanned =
        Normalize({.InputPath = input, .SkipBizAttrs = true, .CheckOnly = true}, names_);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().message(), "未识别到表头行");
  }
}

// With ID resolution on, the names looked up and the rows normalized come
// from one read: a pipe (say /dev/stdin fed by another process) works.
TEST_F(NormalizeTest, PipeInputIsReadOnceWithResolution) {
  const std::string xlsx = (dir_ / "in.xlsx").string();
  // The sheet gives topic, folder and dataset by name only, so three IDs have to be looked up.
  outputSheet sheet{.Name = "指标",
                    .Rows = {{"指标名称", "指标类型", "业务口径", "指标主题名称", "保存至", "数据集",
                              "来源字段", "聚合方式", "适用维度", "责任人"},
                             {"销售额", "原子", "订单金额", "经营", "财务\u3000报表", "订单表",
                              "amount", "求和", "日期", "张三"}},
                    .Required = {},
                    .HeaderRow = 0,
                    .ExcludeStats = false};
  ASSERT_TRUE(writeXLSX(xlsx, {sheet}));
  std::ifstream in(xlsx, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A pipe holds a limited number of bytes, so writing a larger workbook on the test's own thread
  // would block before Normalize could start reading. Closing the write end afterwards is what
  // lets the reader see the end of input.
  std::thread writer([&] {
    // A write may accept fewer bytes than it was offered, so the loop goes on from what is done.
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  names_.projects = {{"经营", "p1"}};
  names_.trees["p1"] = {.RootID = "r1", .Entries = {{"财务\u3000报表", "财务\u3000报表", "d1"}}};
  names_.datasets["订单表"] = {{"订单表", "ds1"}};
  auto report = Normalize(
      {.InputPath = "/dev/fd/" + std::to_string(fds[0]), .SkipBizAttrs = true, .CheckOnly = true},
      names_);
  ::close(fds[0]);  // a writer still blocked gets EPIPE, not a hang
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable ends the process.
  writer.join();
  ASSERT_TRUE(report) << report.error().message();
  // Order matters: the tree is asked for with p1, the ID that the project lookup supplies.
  EXPECT_EQ(names_.calls, (std::vector<std::string>{"projects", "tree p1", "datasets 订单表"}));
  EXPECT_EQ(report->RowCount, 1);
  // 指标主题ID, 指标目录ID (the ideographic space matched) and 数据集ID filled.
  EXPECT_EQ(report->AutoFilledCellCount, 3);
  EXPECT_EQ(report->ReadyRowCount, 1);
}

// ---- the platform reads, in waves -----------------------------------------------

BizAttrConfig enabledAttr(std::string name) {
  BizAttrConfig a;
  a.Name = std::move(name);
  a.Enabled = true;
  return a;
}

// The attribute configuration, the project list and the dataset searches
// are announced together, the trees once the project list is in; the calls
// come in the fixed order all the same.
TEST_F(NormalizeTest, ReadsAreAnnouncedInTwoWaves) {
  const std::string input = writeCSV(
      "n.csv",
      "指标名称,指标类型,业务口径,指标主题名称,保存至,数据集,来源字段,聚合方式,适用维度,责任人\n"
      "销售额,原子,合计,经营,财务,订单表,amount,求和,日期,张三\n"
      "订单数,原子,合计,经营,财务,明细表,id,计数,日期,张三\n");
  names_.attrs = {enabledAttr("区域")};
  names_.projects = {{"经营", "p1"}, {"别的", "p2"}};
  auto report = Normalize({.InputPath = input, .CheckOnly = true}, names_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(names_.calls, (std::vector<std::string>{"attrs", "projects", "tree p1",
                                                    "datasets 明细表", "datasets 订单表"}));
  EXPECT_EQ(names_.waves,
            (std::vector<std::vector<std::string>>{
                {"attrs", "projects", "datasets 明细表", "datasets 订单表"}, {"tree p1"}}));
}

// The dataset names are guessed before the attribute configuration is in.
// An attribute column that makes another row the header changes the names:
// what the guess missed is fetched in a wave of its own, what it guessed
// wrongly is never asked for, and the calls are those of a plain run.
TEST_F(NormalizeTest, AnAttributeColumnThatMovesTheHeaderIsCaughtUp) {
  const std::string input = writeCSV("h.csv",
                                     "指标名称,业务口径,指标类型\n"
                                     "指标名称,数据集,区域,渠道\n"
                                     "销售额,订单表,华东,线上\n");
  names_.attrs = {enabledAttr("区域"), enabledAttr("渠道")};
  names_.projects = {{"经营", "p1"}};
  auto report = Normalize({.InputPath = input, .CheckOnly = true}, names_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->HeaderRow, 2);
  EXPECT_EQ(names_.calls, (std::vector<std::string>{"attrs", "projects", "tree p1", "datasets 订单表"}));
  EXPECT_EQ(names_.waves, (std::vector<std::vector<std::string>>{
                              {"attrs", "projects"}, {"datasets 订单表"}, {"tree p1"}}));
}

// The attribute configuration is read before the file as far as failures
// go: when both fail, the configuration's failure is the one reported.
TEST_F(NormalizeTest, TheAttributeFailureComesBeforeTheFileFailure) {
  const std::string missing = (dir_ / "missing.csv").string();
  names_.failOn = "attrs";
  auto report = Normalize({.InputPath = missing, .CheckOnly = true}, names_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "boom attrs");
  EXPECT_EQ(names_.calls, std::vector<std::string>{"attrs"});
  EXPECT_TRUE(names_.waves.empty()) << "nothing to announce without the file";

  FakeNameSource fine;
  auto unreadable = Normalize({.InputPath = missing, .CheckOnly = true}, fine);
  ASSERT_FALSE(unreadable);
  auto offline = normalizeOffline({.InputPath = missing, .CheckOnly = true});
  ASSERT_FALSE(offline);
  EXPECT_EQ(unreadable.error().message(), offline.error().message());
  EXPECT_EQ(fine.calls, std::vector<std::string>{"attrs"});
}

}  // namespace
}  // namespace zururirodo::metrictemplate
