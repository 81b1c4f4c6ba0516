// The reader on the committed fixtures (tests/fixtures/sheetread, written by
// the scripts there): one workbook per producer we can reach, the hand-made
// traps, the hostile files and the CSV encodings.
#include <gtest/gtest.h>

#include <filesystem>

#include "sheetread/sheetread.h"
#include "sheetread/sheet_matchers.h"
#include "sheetread/zip_builder.h"

namespace zururirodo::sheetread {
namespace {

using zrtest::Rows;
using zrtest::Sheets;

std::string fixture(const std::string& name) {
  return std::string(ZR_SOURCE_DIR) + "/tests/fixtures/sheetread/" + name;
}

// The same workbook as written by each producer: a note sheet, the metric
// sheet with a blank row 3 and 5, a number, a date (serial number, raw), a
// percentage (fraction, raw), a formula (cached value) and blanks kept
// inside a text, and an empty sheet.
Sheets producerBook(std::string formulaValue) {
  Rows metrics = {
      {"名称", "指标类型", "数值", "日期", "比例"},
      {"销售额", "原子指标", "1234.5", "45321", "0.25"},
      {},
      {"利润", "", "7"},
      {},
      {"  带空格  "},
  };
  if (!formulaValue.empty()) {
    metrics[3].push_back("");
    metrics[3].push_back(formulaValue);
  }
  return {{"说明", {{"请在指标页填写"}}}, {"指标", metrics}, {"空表", {}}};
}

struct FixtureCase {
  const char* file;
  Sheets want;
};

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, ReadsExactRows) {
  const auto& c = GetParam();
  auto wb = Read(fixture(c.file));
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FixtureTest,
    ::testing::Values(
        // openpyxl stores no formula results, so the formula cell reads empty.
        FixtureCase{"openpyxl.xlsx", producerBook("")},
        FixtureCase{"libreoffice.xlsx", producerBook("2469")},
        // SheetJS writes texts as t="str" cells with no shared strings.
        FixtureCase{"sheetjs.xlsx", producerBook("2469")},
        FixtureCase{"legacy.xls", producerBook("2469")},
        FixtureCase{"inline_strings.xlsx",
                    {{"内联",
                      {{"名称", "指标 类型 ", "漢字"},
                       {"  前后空格  ", "第一行\r\n第二行", "旧式"}}}}},
        FixtureCase{"rich_shared_strings.xlsx",
                    {{"富文本", {{"名称", "数据集*", "東京"}, {"销售 额", "a\tb", "_x0041_"}}}}},
        FixtureCase{"gaps_blank_rows.xlsx",
                    {{"间隔",
                      {{"a", "", "c", "", "", "6"},
                       {},
                       {"", "2"},
                       {},
                       {},
                       {},
                       {"x", "", "3"},
                       {"", "8", "9"},
                       {"10"}}}}},
        FixtureCase{"formulas_dates.xlsx",
                    {{"公式",
                      {{"公式", "值"},
                       {"2", "ab", "1", "#N/A", "", "0"},
                       {"45321", "45321.5", "2024-01-30T12:00:00", "0.25"},
                       {"1.1000000000000001", "4.5E-3", "12345678901234567890", "-0"}}}}},
        FixtureCase{"workbook_layout.xlsx",
                    {{"前", {{"第一张"}}}, {"图表", {}}, {"后", {{}, {"", "2"}}}, {"空", {}}}},
        FixtureCase{"bom.csv",
                    {{"CSV", {{"名称", "指标类型", "备注"}, {"销售额", "原子指标", "含,逗号"}}}}},
        FixtureCase{"gb18030.csv",
                    {{"CSV", {{"名称", "指标类型", "备注"}, {"销售额", "原子指标", "含,逗号"}}}}}));

TEST(FixtureTest, ZipBombIsRefusedByItsRatio) {
  // 64 MiB at over 1000 times: the ratio applies from the size given.
  const std::string path = fixture("zip_bomb.xlsx");
  Limits l;
  l.RatioFromBytes = 1 << 20;
  auto wb = Read(path, l);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(), "读取 " + path +
                                      " 失败: xl/worksheets/sheet1.xml 的压缩比超过上限 100 "
                                      "倍，疑似压缩炸弹");
}

TEST(FixtureTest, ZipBombIsRefusedByTheTotalSizeWhenRatiosAreAllowed) {
  const std::string path = fixture("zip_bomb.xlsx");
  Limits l;
  l.MaxRatio = 1'000'000;
  l.MaxTotalBytes = 8 << 20;
  auto wb = Read(path, l);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(), "读取 " + path + " 失败: 解压后的内容超过上限 8388608 字节");
}

TEST(FixtureTest, EntityExpansionIsRefused) {
  const std::string path = fixture("entity_expansion.xlsx");
  auto wb = Read(path);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(),
            "读取 " + path + " 失败: xl/sharedStrings.xml 含有 DTD 或实体声明，为安全起见拒绝读取");
}

TEST(FixtureTest, XlsIsReadByContentWhateverItsName) {
  zrtest::TempDir dir;
  for (const char* name : {"legacy.xlsx", "legacy.csv", "legacy"}) {
    const std::string path = dir.file(name);
    std::filesystem::copy_file(fixture("legacy.xls"), path);
    auto wb = Read(path);
    ASSERT_TRUE(wb.has_value()) << name << ": " << wb.error().message();
    EXPECT_EQ(zrtest::sheetsOf(*wb), producerBook("2469")) << name;
  }
}

TEST(FixtureTest, CraftedXlsIsAClearErrorNotACrash) {
  // Found by fuzzing an earlier reader, which read past a buffer on this
  // file: its workbook stream ends before the global records do.
  const std::string path = fixture("truncated_globals.xls");
  auto wb = Read(path);
  ASSERT_FALSE(wb.has_value());
  EXPECT_TRUE(wb.error().message().starts_with("读取 " + path + " 失败: 旧版 Excel (.xls) 文件"))
      << wb.error().message();
  EXPECT_TRUE(wb.error().message().ends_with("请在 Excel 中另存为 .xlsx 后重试")) << wb.error().message();
}

TEST(FixtureTest, MemoryReadsMatchFileReads) {
  for (const char* name : {"libreoffice.xlsx", "legacy.xls", "gb18030.csv"}) {
    auto fromFile = Read(fixture(name));
    auto fromMemory = ReadMemory(zrtest::readBytes(fixture(name)), name);
    ASSERT_TRUE(fromFile.has_value()) << fromFile.error().message();
    ASSERT_TRUE(fromMemory.has_value()) << fromMemory.error().message();
    EXPECT_EQ(zrtest::sheetsOf(*fromFile), zrtest::sheetsOf(*fromMemory)) << name;
  }
}

}  // namespace
}  // namespace zururirodo::sheetread
