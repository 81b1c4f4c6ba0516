// Workbooks written by writeXLSX read back through sheetread exactly as
// written: a standard workbook written by the normalizer must be readable by
// it again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <string>
#include <vector>

#include "metrictemplate/xlsx_writer.h"
#include "sheetread/sheetread.h"

namespace zururirodo::metrictemplate {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "roundtrip-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<std::pair<std::string, Rows>> writeAndRead(const std::vector<outputSheet>& sheets) {
    const std::string path = (dir_ / "book.xlsx").string();
    Status st = writeXLSX(path, sheets);
    EXPECT_TRUE(st.has_value()) << st.error().message();
    auto wb = sheetread::Read(path);
    EXPECT_TRUE(wb.has_value()) << (wb ? "" : wb.error().message());
    std::vector<std::pair<std::string, Rows>> out;
    if (!wb) return out;
    for (const auto& s : wb->Sheets) {
      Rows rows;
      for (const auto& r : s.Rows) rows.emplace_back(r.begin(), r.end());
      out.emplace_back(s.Name, rows);
    }
    return out;
  }

  std::filesystem::path dir_;
};

TEST_F(RoundTrip, TextsComeBackExactly) {
  outputSheet s;
  s.Name = "原子指标模板";
  s.HeaderRow = 0;
  s.Required = {{"名称", true}};
  s.Rows = {
      {"名称", "指标类型", "数据集ID", "业务口径", "问题说明"},
      {"销售额", "原子指标", "ds_001", "含税金额\n按月汇总", "1. 缺少数据集"},
      {},
      {"  前后空格  ", "", "00123", "=1+1", "TRUE"},
      {"<a> & \"b\" 'c'", "tab\there", "1e5", "📈 增长", "a\x01" "b"},
      {"_x0041_ 字面", std::string(5000, 'w'), "45321", "0.25", "#N/A"},
  };
  Rows want = s.Rows;
  want[0][0] = "名称*";  // required headers carry the red star as a rich-text run

  outputSheet empty;
  empty.Name = "空";

  outputSheet many;
  many.Name = "多行";
  for (int r = 0; r < 300; ++r) {
    many.Rows.push_back({"名称" + std::to_string(r), "同一文本", std::to_string(r * 7)});
  }

  const auto got = writeAndRead({s, empty, many});
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[0].first, "原子指标模板");
  EXPECT_EQ(got[0].second, want);
  EXPECT_EQ(got[1], (std::pair<std::string, Rows>{"空", {}}));
  EXPECT_EQ(got[2].first, "多行");
  EXPECT_EQ(got[2].second, many.Rows);
}

// A cell longer than Excel holds is written cut between characters to the
// longest prefix that fits (32,767 UTF-16 units), not refused.
TEST_F(RoundTrip, OverlongCellsAreCutToFit) {
  const std::string astral = "📈";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {std::string(32767, 'a'), std::string(32767, 'a')},
      {std::string(40000, 'a'), std::string(32767, 'a')},
      {std::string(32766, 'a') + astral, std::string(32766, 'a')},
      {std::string(32765, 'a') + astral + "b", std::string(32765, 'a') + astral},
  };
  for (const Case& c : cases) {
    outputSheet s;
    s.Name = "S";
    s.Rows = {{"名称"}, {c.text}};
    const auto got = writeAndRead({s});
    ASSERT_EQ(got.size(), 1U);
    ASSERT_EQ(got[0].second.size(), 2U);
    EXPECT_EQ(got[0].second[1], std::vector<std::string>{c.want}) << c.text.size();
  }
}

TEST_F(RoundTrip, EmptyCellsAtTheEdgesAreDropped) {
  // The writer styles blank cells out to the header's width; the reader
  // drops trailing empty cells and blank rows after the last content.
  outputSheet s;
  s.Name = "Sheet1";
  s.Rows = {{"a", "b", "c", ""}, {"", "x", "", ""}, {"", "", "", ""}, {}};
  const auto got = writeAndRead({s});
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].second, (Rows{{"a", "b", "c"}, {"", "x"}}));
}

}  // namespace
}  // namespace zururirodo::metrictemplate
