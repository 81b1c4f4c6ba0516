#include "metrictemplate/normalize.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "metrictemplate/internal/report.h"
#include "sheetread/sheetread.h"

namespace zururirodo::metrictemplate {
namespace {

namespace fs = std::filesystem;

class NormalizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zr-normalize-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string writeCSV(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << body;
    return p.string();
  }

  fs::path dir_;
};

const std::string kHeader =
    "指标名称,指标类型,业务口径,指标主题ID,指标目录ID,数据集ID,来源字段,聚合方式,适用维度,责任人,计算公式\n";

TEST_F(NormalizeTest, StatusesCountsAndSheetsOfAMixedFile) {
  std::string input = writeCSV(
      "m.csv", kHeader +
                   "销售额,原子,订单金额,p1,d1,ds1,amount,求和,日期,张三,\n"
                   "订单数,,订单数,p1,d1,ds1,order_id,count,日期,,\n"  // no owner: review
                   "坏名字%,原子,,p1,d1,ds1,amount,SUM,日期,张三,\n"     // bad name, no definition
                   "\n" + kHeader);
  NormalizeOptions options;
  options.InputPath = input;
  options.CheckOnly = true;
  auto report = Normalize(options);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->SheetName, "CSV");
  EXPECT_EQ(report->HeaderRow, 1);
  EXPECT_EQ(report->RowCount, 3);  // the repeated header row is not taken
  EXPECT_EQ(report->ReadyRowCount, 1);
  EXPECT_EQ(report->NeedsReviewCount, 1);
  EXPECT_EQ(report->ErrorRowCount, 1);
  EXPECT_EQ(report->OutputRowCount, 3);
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
    NormalizeOptions options;
    options.InputPath = writeCSV("f.csv", c.body);
    options.CheckOnly = true;
    auto report = Normalize(options);
    ASSERT_FALSE(report) << c.body;
    EXPECT_EQ(report.error().message(), c.message) << c.body;
  }
  NormalizeOptions options;
  EXPECT_EQ(Normalize(options).error().message(), "input 不能为空");
  options.InputPath = "x.csv";
  EXPECT_EQ(Normalize(options).error().message(), "out 不能为空");
}

// A standard workbook this tool wrote normalizes again to the same rows; its
// own summary sheet is not read as a second copy of every metric.
TEST_F(NormalizeTest, OwnWorkbookNormalizesAgainWithoutTheSummaryRows) {
  std::string input = writeCSV(
      "m.csv", kHeader + "销售额,原子,订单金额,p1,d1,ds1,amount,求和,日期,张三,\n"
                         "客单价,复合,金额除以订单,p1,d1,,,,日期,张三,[销售额]/[订单数]\n");
  NormalizeOptions first;
  first.InputPath = input;
  first.OutputPath = (dir_ / "std.xlsx").string();
  first.ReportPath = (dir_ / "std.report.json").string();
  auto report = Normalize(first);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_TRUE(fs::exists(first.OutputPath));
  ASSERT_TRUE(fs::exists(first.ReportPath));

  NormalizeOptions second;
  second.InputPath = first.OutputPath;
  second.CheckOnly = true;
  auto again = Normalize(second);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->RowCount, report->RowCount);
  EXPECT_EQ(again->SheetName, "原子指标模板");

  auto book = sheetread::Read(first.OutputPath);
  ASSERT_TRUE(book);
  ASSERT_EQ(book->Sheets.size(), 9u);
  EXPECT_EQ(book->Sheets[0].Name, "汇总");
}

TEST_F(NormalizeTest, SemanticMappingNotes) {
  std::string input = writeCSV(
      "m.csv",
      "指标名称,指标类型,业务口径,数据集ID,来源字段,聚合方式,适用维度,责任人,同比增长率\n"
      "近30天销售额,原子,近30天订单金额,ds1,amount,求和,日期,张三,12%\n");
  NormalizeOptions options;
  options.InputPath = input;
  options.CheckOnly = true;
  auto report = Normalize(options);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->Notes.size(), 2u);
  EXPECT_TRUE(report->Notes[0].starts_with("检测到原始表包含疑似业务语义列"));
  EXPECT_EQ(report->Notes[1],
            "检测到指标名称/业务口径中存在疑似最近N/时间窗口衍生语义（如最近、最近N、近7、近30、近一周、近一个月），"
            "但所有衍生指标 sheet 均为空。请回到语义映射阶段检查是否漏建最近N/时间窗口衍生指标；"
            "不要直接交付缺少该类衍生指标的模板。示例指标：近30天销售额");
}

}  // namespace
}  // namespace zururirodo::metrictemplate
