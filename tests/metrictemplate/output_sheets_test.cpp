/*
 * Checks how finished rows become workbook sheets: the column layouts, the sheet chosen for a row,
 * the summary in front and the counts reported per sheet. Rows are maps keyed by header text, and
 * a sheet's cells are looked up by the headers of its layout. HeaderRow is a zero-based index into
 * a sheet's rows, and what follows it counts as data, which is what sheetReports and sheetRowCount
 * rely on. Expected layouts are joined from the shared column lists below, so a change to a common
 * column is made once.
 */
#include "metrictemplate/internal/output_sheets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "metrictemplate/internal/row_validation.h"

namespace zururirodo::metrictemplate {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Cells = std::vector<std::pair<std::string, std::string>>;

// Keys that a case leaves out come out as blank cells in the built sheets.
RowMap rowOf(const Cells& cells) {
  RowMap row;
  for (const auto& [key, value] : cells) row.set(key, value);
  return row;
}

// The name is stored as given, spaces included, so that tests can check the trimming done by the
// header functions.
BizAttrConfig attrOf(std::string name, bool enabled, bool required = false) {
  BizAttrConfig a;
  a.Name = std::move(name);
  a.Enabled = enabled;
  a.Required = required;
  return a;
}

std::vector<std::string> sheetNames(const std::vector<outputSheet>& sheets) {
  std::vector<std::string> names;
  for (const auto& s : sheets) names.push_back(s.Name);
  return names;
}

// Every layout has the same order: these eight columns, the columns of the metric type, kTail, the
// business attributes, then kReview.
const std::vector<std::string> kHead = {"指标类型", "名称",         "英文名称",   "业务口径",
                                        "指标主题ID", "指标主题名称", "指标目录ID", "保存至"};
const std::vector<std::string> kTail = {"数据格式", "责任人", "保存方式"};
const std::vector<std::string> kReview = {"自动填充说明", "行状态", "问题说明"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> out;
  for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
  return out;
}

TEST(OutputHeaders, AtomicCompositeAndDerivedLayouts) {
  // Only one of the four attributes yields a column: 区域 is trimmed, the disabled one and the blank
  // one are dropped, and the second 区域 is a duplicate of the first.
  const std::vector<BizAttrConfig> attrs = {attrOf(" 区域 ", true), attrOf("停用", false),
                                            attrOf(" ", true), attrOf("区域", true)};
  const std::vector<std::string> biz = {"业务属性:区域"};
  const std::vector<std::string> atomic = {"数据集ID", "数据集", "来源字段", "聚合方式",
                                           "字段表达式", "筛选", "适用维度", "时间维度"};
  const std::vector<std::string> composite = {"计算公式", "引用指标", "公式来源数据集ID",
                                              "公式来源数据集", "公式字段映射",
                                              "沿用表达式中指标的共用维度", "适用维度", "时间维度"};
  // The two flags ask for the atomic and the composite columns, in that order. With neither set,
  // the layout falls back to the atomic one, as the third check shows.
  EXPECT_EQ(headersWithBizAttrs(attrs, true, false), concat({kHead, atomic, kTail, biz, kReview}));
  EXPECT_EQ(headersWithBizAttrs(attrs, false, true),
            concat({kHead, composite, kTail, biz, kReview}));
  EXPECT_EQ(headersWithBizAttrs({}, false, false), concat({kHead, atomic, kTail, kReview}));
  // Both lists: 适用维度 and 时间维度 appear once, where the atomic list puts them.
  const auto both = headersWithBizAttrs({}, true, true);
  // Head 8, atomic 8, composite 6 after its two shared columns are left out, tail 3 and review 3
  // make 28.
  EXPECT_EQ(both.size(), 8u + 8u + 6u + 3u + 3u);
  EXPECT_EQ(std::count(both.begin(), both.end(), "适用维度"), 1);

  EXPECT_EQ(derivedCompositeHeadersWithBizAttrs(attrs),
            concat({kHead, {"衍生大类", "计算公式", "衍生配置JSON", "引用指标", "动态参数JSON"},
                    kTail, biz, kReview}));
  // 计算逻辑 is new and goes after the fixed derived columns. 名称 is already in the head and is not
  // added a second time.
  const std::vector<std::string_view> extra = {"计算逻辑", "名称"};
  EXPECT_EQ(derivedHeadersWithBizAttrs({}, extra),
            concat({kHead,
                    {"衍生自指标ID", "衍生自", "衍生大类", "衍生类型", "衍生配置JSON", "业务限定",
                     "计算逻辑"},
                    kTail, kReview}));
}

TEST(BuildOutputSheets, OneAtomicRowGivesNineSheets) {
  const std::vector<BizAttrConfig> attrs = {attrOf("区域", true, true)};
  // The key __sheet_name records where the row came from. It helps to choose a sheet for derived
  // rows and is not an output column.
  const std::vector<RowMap> rows = {rowOf({{"指标类型", "原子指标"},
                                           {"名称", "销售额"},
                                           {"数据集", "订单表"},
                                           {"业务属性:区域", "华东"},
                                           {"行状态", "可创建"},
                                           {"__sheet_name", "Sheet1"}})};
  const auto sheets = buildOutputSheets(attrs, rows, true, false);
  EXPECT_THAT(sheetNames(sheets),
              ElementsAre("汇总", "原子指标模板", "复合指标模板", "同比环比衍生模板",
                          "最近N衍生模板", "累计衍生模板", "期末值衍生模板", "业务限定衍生模板",
                          "组合衍生模板"));
  EXPECT_TRUE(sheets[0].ExcludeStats);
  // The summary has a line of totals and a blank line above its header, so the header is at index
  // 2. The templates start with theirs.
  EXPECT_EQ(sheets[0].HeaderRow, 2);
  for (std::size_t i = 1; i < sheets.size(); ++i) {
    EXPECT_FALSE(sheets[i].ExcludeStats) << sheets[i].Name;
    EXPECT_EQ(sheets[i].HeaderRow, 0) << sheets[i].Name;
    // Sheet 1 has its header and the one row. The other templates are written even when empty,
    // with the header alone.
    EXPECT_EQ(sheets[i].Rows.size(), i == 1 ? 2u : 1u) << sheets[i].Name;
  }
  const auto& atomic = sheets[1];
  EXPECT_EQ(atomic.Rows[0], headersWithBizAttrs(attrs, true, false));
  ASSERT_EQ(atomic.Rows[1].size(), atomic.Rows[0].size());
  // Compares each cell with the value stored under the header above it, so a shifted column fails
  // and the message names it.
  for (std::size_t k = 0; k < atomic.Rows[0].size(); ++k) {
    EXPECT_EQ(atomic.Rows[1][k], rows[0].get(atomic.Rows[0][k])) << atomic.Rows[0][k];
  }
  // Required columns must come from the same attributes and flags as the sheet's header, or the
  // marks would not match its columns.
  EXPECT_EQ(atomic.Required, requiredHeaders(attrs, true, false));
  EXPECT_TRUE(atomic.Required.at("业务属性:区域"));
  EXPECT_EQ(sheets[2].Required, requiredHeaders(attrs, false, true));
  EXPECT_EQ(sheets[5].Required, requiredDerivedHeaders(attrs, "累计衍生模板"));
  EXPECT_THAT(sheets[0].Required, IsEmpty());

  const auto reports = sheetReports(sheets);
  // Nine sheets less the summary, so a report's index is one lower than its sheet's.
  ASSERT_EQ(reports.size(), 8u);
  EXPECT_EQ(reports[0].Name, "原子指标模板");
  EXPECT_EQ(reports[0].OutputRowCount, 1);
  EXPECT_EQ(reports[0].ReadyRowCount, 1);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i].OutputRowCount, 0);
}

TEST(BuildOutputSheets, RowsGoToTheirSheetsInInputOrder) {
  // The kind of a points to another sheet, but the sheet it was read from wins, so it lands beside
  // e. An unknown type (c) and a missing type (d) both go to the atomic template.
  const std::vector<RowMap> rows = {
      rowOf({{"指标类型", "复合指标"}, {"名称", "客单价"}}),
      rowOf({{"指标类型", "衍生指标"}, {"名称", "a"}, {"衍生类型", "同比环比"},
             {"__sheet_name", "累计衍生模板"}}),
      rowOf({{"指标类型", "衍生指标"}, {"名称", "b"}, {"衍生大类", "组合衍生"},
             {"计算公式", "[x]+[y]"}}),
      rowOf({{"指标类型", "维度"}, {"名称", "c"}}),
      rowOf({{"名称", "d"}}),
      rowOf({{"指标类型", "衍生指标"}, {"名称", "e"}, {"衍生类型", "累计"}}),
  };
  const auto sheets = buildOutputSheets({}, rows, false, false);
  auto names = [&](std::size_t sheet) {
    std::vector<std::string> out;
    const auto& header = sheets[sheet].Rows[0];
    // Finds the column by its header text, so the test does not depend on its position. The header
    // has to contain 名称, since a failed search would give an index past the last cell.
    const auto col = std::find(header.begin(), header.end(), "名称") - header.begin();
    for (std::size_t r = 1; r < sheets[sheet].Rows.size(); ++r) {
      out.push_back(sheets[sheet].Rows[r][static_cast<std::size_t>(col)]);
    }
    return out;
  };
  EXPECT_THAT(names(1), ElementsAre("c", "d"));
  EXPECT_THAT(names(2), ElementsAre("客单价"));
  EXPECT_THAT(names(5), ElementsAre("a", "e"));
  EXPECT_THAT(names(8), ElementsAre("b"));
  EXPECT_EQ(sheets[8].Rows[0],
            concat({kHead, {"衍生大类", "计算公式", "衍生配置JSON", "引用指标", "动态参数JSON"},
                    kTail, kReview}));
}

TEST(DerivedSheetForRow, SourceSheetThenCategoryThenKind) {
  // A source sheet decides only when its trimmed name is one of the derived templates, so Sheet1
  // is passed over. Next comes 衍生大类, which beats 累计 in the second case, and then 衍生类型. The bare 环比
  // is not a known kind and falls back to 最近N, as does an empty row.
  struct Case {
    Cells cells;
    std::string want;
  } cases[] = {
      {{{"__sheet_name", " 期末值衍生模板 "}, {"衍生类型", "同比环比"}}, "期末值衍生模板"},
      {{{"__sheet_name", "Sheet1"}, {"衍生大类", "组合衍生"}, {"衍生类型", "累计"}}, "组合衍生模板"},
      {{{"衍生类型", "累计"}}, "累计衍生模板"},
      {{{"衍生类型", "期末值"}}, "期末值衍生模板"},
      {{{"衍生类型", "业务限定"}}, "业务限定衍生模板"},
      {{{"衍生类型", "同比环比"}}, "同比环比衍生模板"},
      {{{"衍生类型", "最近N"}}, "最近N衍生模板"},
      {{{"衍生类型", "环比"}}, "最近N衍生模板"},
      {{}, "最近N衍生模板"},
  };
  for (const auto& c : cases) EXPECT_EQ(derivedSheetForRow(rowOf(c.cells)), c.want) << c.want;
}

TEST(SummarySheet, CountsHeaderAndRows) {
  // The type counts need not add up to the total. 订单数 has no type and counts as atomic, giving 2,
  // while 维度 is in the total of 5 but in none of the type counts.
  const std::vector<RowMap> rows = {
      rowOf({{"指标类型", "原子指标"}, {"名称", "销售额"}, {"数据集", "订单表"},
             {"来源字段", "amount"}, {"聚合方式", "SUM"}, {"行状态", "可创建"}}),
      rowOf({{"名称", "订单数"}, {"数据集ID", "ds_1"}, {"行状态", "错误"},
             {"问题说明", "问题1：缺失指标类型"}}),
      rowOf({{"指标类型", "复合指标"}, {"名称", "客单价"}, {"引用指标", "a=销售额"}}),
      rowOf({{"指标类型", "衍生指标"}, {"名称", "日环比"}, {"衍生自指标ID", "m1"},
             {"衍生类型", "同比环比"}}),
      rowOf({{"指标类型", "维度"}, {"名称", "x"}}),
  };
  const outputSheet s = buildSummarySheet(rows);
  EXPECT_EQ(s.Name, "汇总");
  EXPECT_EQ(s.HeaderRow, 2);
  EXPECT_TRUE(s.ExcludeStats);
  // Totals, blank line, header and five metrics.
  ASSERT_EQ(s.Rows.size(), 8u);
  EXPECT_THAT(s.Rows[0], ElementsAre("指标总数", "5", "原子指标数", "2", "复合指标数", "1",
                                     "衍生指标数", "1"));
  EXPECT_THAT(s.Rows[1], IsEmpty());
  EXPECT_THAT(s.Rows[2],
              ElementsAre("序号", "名称", "指标类型", "所在模板", "关键来源", "行状态", "问题说明"));
  EXPECT_THAT(s.Rows[3], ElementsAre("1", "销售额", "原子指标", "原子指标模板",
                                     "数据集: 订单表；字段: amount；聚合: SUM", "可创建", ""));
  // The type cell stays blank although the row counts as atomic. With no dataset name, its ID is
  // shown instead.
  EXPECT_THAT(s.Rows[4], ElementsAre("2", "订单数", "", "原子指标模板", "数据集ID: ds_1", "错误",
                                     "问题1：缺失指标类型"));
  EXPECT_THAT(s.Rows[5], ElementsAre("3", "客单价", "复合指标", "复合指标模板", "a=销售额", "", ""));
  EXPECT_THAT(s.Rows[6], ElementsAre("4", "日环比", "衍生指标", "同比环比衍生模板", "衍生自ID: m1",
                                     "", ""));
  EXPECT_THAT(s.Rows[7], ElementsAre("5", "x", "维度", "原子指标模板", "", "", ""));

  const outputSheet empty = buildSummarySheet({});
  EXPECT_THAT(empty.Rows[0], ElementsAre("指标总数", "0", "原子指标数", "0", "复合指标数", "0",
                                         "衍生指标数", "0"));
}

TEST(SummarySourceForRow, KeySourceByType) {
  // A composite shows its formula, trimmed, before its references. A derived metric prefers the
  // source's name to its ID, and a formula to the bare kind. Other rows join dataset, field and
  // aggregation with ； and leave out empty parts, so no separator is left over.
  struct Case {
    Cells cells;
    std::string want;
  } cases[] = {
      {{{"指标类型", "复合指标"}, {"计算公式", " [a]/[b] "}, {"引用指标", "x=y"}}, "[a]/[b]"},
      {{{"指标类型", "复合指标"}, {"引用指标", "x=y"}}, "x=y"},
      {{{"指标类型", "衍生指标"}, {"衍生自", "销售额"}, {"衍生自指标ID", "m1"}}, "衍生自: 销售额"},
      {{{"指标类型", "衍生指标"}, {"计算公式", "[a]+[b]"}, {"衍生类型", "累计"}}, "[a]+[b]"},
      {{{"指标类型", "衍生指标"}, {"衍生类型", "累计"}}, "累计"},
      {{{"数据集", "订单表"}, {"数据集ID", "ds_1"}, {"聚合方式", "CNT"}}, "数据集: 订单表；聚合: CNT"},
      {{{"来源字段", "amount"}}, "字段: amount"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(summarySourceForRow(rowOf(c.cells)), c.want) << c.want;
}

TEST(SheetReports, CountsStatusesAfterTheHeaderRow) {
  // Its one data row has a ready status, yet ExcludeStats keeps the whole sheet out of the
  // reports.
  outputSheet summary;
  summary.Name = "汇总";
  summary.ExcludeStats = true;
  summary.HeaderRow = 2;
  summary.Rows = {{"x"}, {}, {"行状态"}, {"可创建"}};
  outputSheet sheet;
  sheet.Name = "原子指标模板";
  sheet.HeaderRow = 1;
  // The status column has to be found despite the spaces and the star around its title. Of six
  // data rows one is ready, one needs review and two are in error; d is too short to have a status
  // and f has an unknown one, so both count only as output.
  sheet.Rows = {{"说明"},
                {"名称", " 行状态* "},
                {"a", "可创建"},
                {"b", "待确认"},
                {"c", "错误"},
                {"d"},
                {"e", "错误"},
                {"f", "其他"}};
  // Without a status column the row is still counted as output, but under no status.
  outputSheet noStatus;
  noStatus.Name = "复合指标模板";
  noStatus.Rows = {{"名称"}, {"a"}};
  const auto reports = sheetReports({summary, sheet, noStatus});
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Name, "原子指标模板");
  EXPECT_EQ(reports[0].OutputRowCount, 6);
  EXPECT_EQ(reports[0].ReadyRowCount, 1);
  EXPECT_EQ(reports[0].NeedsReviewCount, 1);
  EXPECT_EQ(reports[0].ErrorRowCount, 2);
  EXPECT_EQ(reports[1].OutputRowCount, 1);
  EXPECT_EQ(reports[1].ReadyRowCount + reports[1].NeedsReviewCount + reports[1].ErrorRowCount, 0);

  // Four rows less the three up to and including the header leave one; ExcludeStats plays no part
  // here. A sheet with no rows gives 0, not a negative count.
  EXPECT_EQ(sheetRowCount(summary), 1);
  EXPECT_EQ(sheetRowCount(outputSheet{}), 0);
}

}  // namespace
}  // namespace zururirodo::metrictemplate
