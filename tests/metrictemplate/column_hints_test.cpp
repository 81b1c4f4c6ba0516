#include "metrictemplate/internal/column_hints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "metrictemplate/internal/header_map.h"
#include "metrictemplate/internal/output_sheets.h"

namespace zururirodo::metrictemplate {
namespace {

using ::testing::ElementsAre;
using Row = std::vector<std::string>;

TEST(DroppedColumnSuggestion, CustomerHeadersAndWhatTheyProbablyMean) {
  struct Case {
    std::string header;
    std::optional<std::string> want;
  } cases[] = {
      // The four of a real list that lost them all.
      {"负责人", "责任人"},
      {"口径", "业务口径"},
      {"所属主题", "指标主题名称"},
      {"分析维度", "适用维度"},
      // A column name inside the header; the longest one wins.
      {"业务口径说明", "业务口径"},
      {"所属数据集名", "数据集"},
      // The header inside exactly one column name.
      {"主题 ID", "指标主题ID"},
      {"英文名", "英文名称"},
      // Common words.
      {"Owner", "责任人"},
      {"数据源表", "数据集"},
      {"统计时间", "时间维度"},
      // A typo, one character off.
      {"业务口经", "业务口径"},
      // Nothing close.
      {"备注", std::nullopt},
      {"备注说明", std::nullopt},
      {"指标定义", "业务口径"},
      {"客户备注<旧>&", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(droppedColumnSuggestion(c.header), c.want) << c.header;
    // A hint is given only for what the header mapping drops.
    EXPECT_EQ(canonicalHeader(c.header), "") << c.header;
  }
}

TEST(DroppedColumnHints, OnePerDroppedColumnInOrder) {
  auto hints = droppedColumnHints({"口径", "备注"});
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[0].Column, "口径");
  EXPECT_EQ(hints[0].Suggestion, "业务口径");
  EXPECT_EQ(hints[1].Column, "备注");
  EXPECT_EQ(hints[1].Suggestion, std::nullopt);
}

TEST(DroppedColumnBlock, FollowsTheSummaryDataAndKeepsItOutOfTheFilter) {
  outputSheet summary = buildSummarySheet({});
  const std::size_t before = summary.Rows.size();
  appendDroppedColumnBlock(summary, {});
  EXPECT_EQ(summary.Rows.size(), before);  // nothing dropped, nothing added
  EXPECT_EQ(summary.DataRows, -1);

  const DroppedColumnHint hints[] = {{"负责人", "责任人"}, {"备注", std::nullopt}};
  appendDroppedColumnBlock(summary, hints);
  EXPECT_EQ(summary.DataRows, 0);
  ASSERT_EQ(summary.Rows.size(), before + 4);
  EXPECT_THAT(summary.Rows[before], ElementsAre());
  EXPECT_EQ(summary.Rows[before + 1], (Row{"未识别的列", "可能对应的标准列"}));
  EXPECT_EQ(summary.Rows[before + 2], (Row{"负责人", "责任人"}));
  EXPECT_EQ(summary.Rows[before + 3], (Row{"备注", "无"}));
}

}  // namespace
}  // namespace zururirodo::metrictemplate
