/*
 * Checks how spreadsheet cells become rows keyed by canonical column names. The tests follow the
 * data upwards: single header texts are normalised and looked up, then a header row is picked and
 * turned into a column map, then data cells, sheet defaults and global values are merged into a
 * row, and at the end whole sheets are scanned. Later steps build on the earlier rules, so a
 * failure near the top can explain those further down. Cases are mostly tables run in a loop, and
 * the tests share no state beyond the small builders attr and sheet.
 */
#include "metrictemplate/internal/header_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "metrictemplate/internal/words.h"
#include "metrictemplate/row_literal.h"

namespace zururirodo::metrictemplate {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using zrtest::cellsOf;
using zrtest::rowOf;

// Enabled by default because disabled attributes are ignored when headers are matched; a test that
// wants an ignored one has to pass false.
BizAttrConfig attr(std::string name, bool enabled = true, bool required = false) {
  BizAttrConfig a;
  a.Name = std::move(name);
  a.Enabled = enabled;
  a.Required = required;
  return a;
}

TEST(NormalizeKey, LowersTrimsAndDropsSeparators) {
  // The literals holding \xff are split in two because a hex escape swallows the hex digits after
  // it, and B is one. Joining the pieces would change the bytes under test.
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"Count_Distinct", "countdistinct"},
      {"count-distinct", "countdistinct"},
      {"COUNT DISTINCT", "countdistinct"},
      {"业务属性（区域）", "业务属性区域"},
      {"业务属性：区域", "业务属性区域"},
      {"【A】[b]\\c/d:e(f)", "abcdef"},
      {"\u3000 Sum\u00a0\t", "sum"},
      {"a\u2003b", "ab"},             // every Unicode blank, not only ASCII ones
      {"a\u200bb", "a\u200bb"},       // a zero-width space is no blank
      {"a*b|c,d，e", "a*b|c,d，e"},  // kept: * | , and the full-width comma
      {"ÄÖ", "äö"},                   // lower-casing is Unicode-wide
      {"ＡＢ－_x", "ａｂ－x"},          // full-width letters lower-cased, full-width hyphen kept
      {"A\xff" "B", "a\xff" "b"},   // invalid bytes stay
      {"", ""},
  };
  // The input is streamed into the message because all cases fail on the same source line.
  for (const auto& c : cases) EXPECT_EQ(normalizeKey(c.in), c.want) << c.in;
}

TEST(HeaderSynonyms, TableHasEveryEntry) {
  // Any change to the synonym table has to change this number too, so an entry lost by accident
  // shows up even though only a few are spelled out here.
  EXPECT_EQ(headerSynonymCount(), 76u);
  EXPECT_EQ(headerSynonym("自动填充说明"), "自动填充说明");
  EXPECT_EQ(headerSynonym("起始偏移"), "开始日期 相对于基准日期前 X 日/周/月/季度/年");
  EXPECT_EQ(headerSynonym("是否包含当前值"), "结束日期");
  // An unknown header gives an empty string, not an error.
  EXPECT_EQ(headerSynonym("指标名称 "), "");  // exact, no trimming at this level
}

TEST(CanonicalHeader, MapsHeaderTexts) {
  // The order is trim, cut the trailing marks, trim again, then look up. "指标名称 ＊ " loses its outer
  // blank, then the mark, then the blank before it, and is found. "指标名称 * *" loses only the last
  // mark, and the "指标名称 *" left over is not in the table. Attribute headers need no table entry,
  // but the prefix with nothing after it gives an empty result.
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"名称*", "名称"},
      {"  指标名称  ", "名称"},
      {"指标名称＊", "名称"},
      {"指标名称*＊**", "名称"},
      {"指标名称 ＊ ", "名称"},
      {"指标名称 * *", ""},  // marks are cut once, between two trims
      {"指标 名称", ""},  // the table is matched exactly
      {"名 称", ""},
      {"数据集名称", "数据集"},
      {"累计偏移", "开始日期"},
      {"结束偏移", "结束日期 相对于基准日期前 X 日/周/月/季度/年"},
      {"业务属性：区域", "业务属性:区域"},
      {"业务属性:区域", "业务属性:区域"},
      {"业务属性 区域", "业务属性:区域"},
      {"业务属性: 区域 *", "业务属性:区域"},
      {"业务属性:业务属性：区域", "业务属性:区域"},
      {"业务属性::区域：", "业务属性::区域："},  // the prefix form keeps the rest as written
      {"业务属性 ：区域：", "业务属性:区域"},
      {"业务属性", ""},
      {"业务属性:", ""},
      {"业务属性：  ", ""},
      {"Region_Owner", ""},
      {"***", ""},
      {"", ""},
      {"\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalHeader(c.in), c.want) << c.in;
}

TEST(CanonicalHeaderWithAttrs, MatchesEnabledAttributesByComparisonKey) {
  // The blank name has an empty comparison key, so blank headers would match it if empty keys were
  // not passed over. The two region owner entries share one key, which makes their order matter:
  // the first supplies the spelling of the result.
  std::vector<BizAttrConfig> attrs = {attr("  ", true), attr("区域", false), attr("region owner"),
                                      attr("Region-Owner"), attr(" 指标名称 ")};
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"Region_Owner", "业务属性:region owner"},  // the first match, spelled as configured
      {"REGION OWNER", "业务属性:region owner"},
      {"区域", ""},                         // disabled
      {"指标 名称", "业务属性:指标名称"},   // not in the table, but an attribute's key
      {"指标名称", "名称"},                 // the table comes first
      {"region owner *", "业务属性:region owner"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalHeaderWithAttrs(c.in, attrs), c.want) << c.in;
  // The same header resolves to nothing once no attributes are configured, so the matches above
  // come from the list and not from the table.
  EXPECT_EQ(canonicalHeaderWithAttrs("Region_Owner", {}), "");
}

using Rows = std::vector<SheetRow>;

TEST(DetectHeader, PicksRowWithMostRecognisedCells) {
  // The third row wins with three recognised cells: 名称, 聚合方式 and the attribute. The title row
  // above it also holds a known word, 数据集ID, but not enough of them.
  Rows rows = {
      {"客户指标清单", "", "数据集ID", "ds_1"},
      {},
      {"指标名称*", "", "口径说明", " 聚合方式 ", "业务属性:区域"},
      {"销售额", "x", "说明", "SUM", "华东"},
  };
  HeaderDetection h = detectHeader(rows, {});
  // The index is zero-based and counts the empty row as well, so it can be used directly on the
  // rows passed in.
  EXPECT_EQ(h.Index, 2);
  // Blank header cells have no entry; unrecognised ones map to "".
  EXPECT_THAT(h.Map, ElementsAre(Pair(0, "名称"), Pair(2, ""), Pair(3, "聚合方式"),
                                 Pair(4, "业务属性:区域")));
}

TEST(DetectHeader, UpperRowWinsATie) {
  Rows rows = {{"名称", "业务口径"}, {"指标名称", "数据集"}};
  EXPECT_EQ(detectHeader(rows, {}).Index, 0);
  // Being higher up helps only in a tie; here the lower row has three recognised cells against
  // one.
  Rows later = {{"名称", "x"}, {"名称", "业务口径", "数据集"}};
  EXPECT_EQ(detectHeader(later, {}).Index, 1);
}

TEST(DetectHeader, NeedsTwoRecognisedCells) {
  // Neither row reaches two recognised cells. The map must then be empty too, so that a caller
  // cannot pick up a partial one along with index -1.
  HeaderDetection h = detectHeader(Rows{{"名称", "说明"}, {"销售额", "金额合计"}}, {});
  EXPECT_EQ(h.Index, -1);
  EXPECT_THAT(h.Map, IsEmpty());
  EXPECT_EQ(detectHeader(Rows{}, {}).Index, -1);
  // An enabled attribute counts as a recognised header cell.
  HeaderDetection withAttr = detectHeader(Rows{{"名称", "区域"}}, {attr("区域")});
  EXPECT_EQ(withAttr.Index, 0);
  EXPECT_THAT(withAttr.Map, ElementsAre(Pair(0, "名称"), Pair(1, "业务属性:区域")));
}

TEST(DetectGlobalValues, TakesValuesBesideHeaderWords) {
  // Only the cell directly to the right counts as a value. In the first row 数据集ID is followed by a
  // blank, so it gets nothing there, and ds_old, one cell further on, is not taken.
  Rows above = {
      {"说明", "指标主题ID", " p_1 ", "数据集ID", "", "ds_old"},
      {"数据集ID", "ds_1"},
      {"数据集ID", "指标目录ID", "dir_1"},  // pairs overlap: a value can also be a name
      {"区域", "华东"},                     // not a header word
      {"指标主题ID"},                       // no neighbour
  };
  // Later rows replace earlier ones: 数据集ID is ds_1 after the second row and ends up as 指标目录ID
  // after the third.
  GlobalValues g = detectGlobalValues(above);
  EXPECT_THAT(g, ElementsAre(Pair("指标主题ID", "p_1"), Pair("指标目录ID", "dir_1"),
                             Pair("数据集ID", "指标目录ID")));
}

TEST(RecordMappedColumns, RecordsMappedAndDroppedSources) {
  Report report;
  SheetRow header = {" 指标名称 ", "口径说明", "", "数据集"};
  recordMappedColumns(report, header, HeaderMap{{0, "名称"}, {1, ""}, {3, "数据集"}});
  // One report collects several calls. The second call maps 指标名称 again and replaces its target,
  // while the entries from the first call stay.
  recordMappedColumns(report, SheetRow{"指标名称"}, HeaderMap{{0, "英文名称"}});
  EXPECT_THAT(report.MappedColumns, ElementsAre(Pair("指标名称", "英文名称"), Pair("数据集", "数据集")));
  EXPECT_THAT(report.DroppedColumns, ElementsAre("口径说明"));
}

TEST(SetMappedValue, PlacesJoinsOrReplaces) {
  // 引用指标 and 公式字段映射 collect values, joined by a full-width semicolon, whereas 名称 is replaced. A
  // value equal to the current one is not appended, so "a=甲" given twice stays single.
  struct Case {
    std::string_view column, current, value, want;
  } cases[] = {
      {"名称", "", " 销售额 ", "销售额"},
      {"名称", "销售额", "  ", "销售额"},           // empty never clears
      {"名称", "销售额", "销售额", "销售额"},
      {"名称", "销售额", "订单数", "订单数"},       // later wins
      {"引用指标", "a=甲", "b=乙", "a=甲；b=乙"},
      {"公式字段映射", "a=x,SUM", " b=y,CNT ", "a=x,SUM；b=y,CNT"},
      {"引用指标", "a=甲", "a=甲", "a=甲"},
      {"名称", "", "", ""},
  };
  for (const auto& c : cases) {
    RowMap row = rowOf({{c.column, c.current}});
    setMappedValue(row, c.column, c.value);
    EXPECT_EQ(row.get(c.column), c.want) << c.column << " " << c.current << " + " << c.value;
  }
}

TEST(BuildRowMap, AppliesColumnsLeftToRight) {
  // Column 9 lies beyond the end of the rows below and must count as absent. Column 2 maps to an
  // empty name, so its cell is dropped.
  HeaderMap header = {{0, "名称"}, {1, "引用指标"}, {2, ""}, {3, "引用指标"}, {4, "名称"}, {9, "数据集"}};
  RowMap row = buildRowMap(SheetRow{" 甲 ", "a=A", "dropped", "b=B", "乙"}, header);
  // Pairs are expected in byte order of their UTF-8 keys, not in column order.
  EXPECT_THAT(cellsOf(row), ElementsAre(Pair("名称", "乙"), Pair("引用指标", "a=A；b=B")));
  // A later empty cell keeps the earlier value.
  RowMap kept = buildRowMap(SheetRow{"甲", "", "", "", " "}, header);
  EXPECT_EQ(kept.get("名称"), "甲");
}

TEST(RowIsEmpty, OnlyBlankCells) {
  EXPECT_TRUE(rowIsEmpty(SheetRow{}));
  EXPECT_TRUE(rowIsEmpty(SheetRow{"", " ", "\u3000\t"}));
  // A "0" is content, even though it may look like nothing.
  EXPECT_FALSE(rowIsEmpty(SheetRow{"", "0"}));
}

TEST(RowLooksLikeHeaderContinuation, Cases) {
  // A header name for 名称 inside the 名称 column is enough by itself, since it means the header row
  // was repeated. Otherwise two cells must hold header words: 数据集 and 聚合方式 qualify together, 数据集
  // alone does not.
  struct Case {
    zrtest::Cells cells;
    bool want;
  } cases[] = {
      {{{"名称", "名称*"}}, true},
      {{{"名称", " 指标名称＊ "}}, true},
      {{{"名称", "销售额"}, {"业务口径", "数据集"}}, false},  // one header word only
      {{{"名称", "销售额"}, {"业务口径", "数据集"}, {"数据集", "聚合方式"}}, true},
      {{{"业务口径", "名称"}}, false},  // 名称 outside the 名称 column counts once
      {{{"名称", "销售额"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rowLooksLikeHeaderContinuation(rowOf(c.cells)), c.want);
  }
}

TEST(ApplySheetDefaults, FillsTypeAndDerivedDefaultsBySheetName) {
  using M = std::map<std::string, std::string>;
  struct Case {
    std::string_view sheet;
    M want;
  } cases[] = {
      {"原子指标模板", {{"__sheet_name", "原子指标模板"}, {"指标类型", "原子指标"}}},
      {"复合指标模板", {{"__sheet_name", "复合指标模板"}, {"指标类型", "复合指标"}}},
      {"最近N衍生模板",
       {{"__sheet_name", "最近N衍生模板"}, {"指标类型", "衍生指标"}, {"衍生大类", "普通衍生"},
        {"衍生类型", "最近N"}}},
      {"组合衍生模板", {{"__sheet_name", "组合衍生模板"}, {"指标类型", "衍生指标"}, {"衍生大类", "组合衍生"}}},
      {"Sheet1", {{"__sheet_name", "Sheet1"}}},
      {" 原子指标模板", {{"__sheet_name", " 原子指标模板"}}},  // names compare exactly
  };
  for (const auto& c : cases) {
    RowMap row;
    applySheetDefaults(row, c.sheet);
    EXPECT_EQ(cellsOf(row), c.want) << c.sheet;
  }
  // Filled cells stay as the customer wrote them.
  RowMap row = rowOf({{"指标类型", "复合指标"}, {"衍生类型", "累计"}});
  applySheetDefaults(row, "同比环比衍生模板");
  // Defaults are decided cell by cell: only the missing 衍生大类 is filled, although the customer's
  // 指标类型 does not fit this sheet.
  EXPECT_EQ(row.get("指标类型"), "复合指标");
  EXPECT_EQ(row.get("衍生大类"), "普通衍生");
  EXPECT_EQ(row.get("衍生类型"), "累计");
}

TEST(ApplyGlobalDefault, OverrideThenCellThenGlobal) {
  GlobalValues globals = {{"数据集ID", " ds_sheet "}};
  struct Case {
    std::string_view cell, override, want;
  } cases[] = {
      {"", "", "ds_sheet"},
      {"ds_cell", "", "ds_cell"},
      {"ds_cell", " ds_flag ", "ds_flag"},
      {"", "ds_flag", "ds_flag"},
      {"", "  ", "ds_sheet"},
  };
  for (const auto& c : cases) {
    RowMap row = rowOf({{"数据集ID", c.cell}});
    applyGlobalDefault(row, "数据集ID", c.override, globals);
    EXPECT_EQ(row.get("数据集ID"), c.want) << c.cell << "/" << c.override;
  }
  // With no override, cell or global value for the column, reading it gives an empty string.
  RowMap none;
  applyGlobalDefault(none, "指标主题ID", "", globals);
  EXPECT_EQ(none.get("指标主题ID"), "");

  // One row uses all three sources: the cell keeps 指标主题ID, the option overrides 指标目录ID, and the
  // sheet's global value fills 数据集ID.
  NormalizeOptions options;
  options.ParentDirID = "dir_flag";
  RowMap row = rowOf({{"指标主题ID", "p_cell"}, {"指标目录ID", "dir_cell"}});
  applyGlobalDefaults(row, options, globals);
  EXPECT_THAT(cellsOf(row), ElementsAre(Pair("指标主题ID", "p_cell"), Pair("指标目录ID", "dir_flag"),
                                        Pair("数据集ID", "ds_sheet")));
}

TEST(RowMapKeys, StayApartBeyondSixteenBitsOfColumns) {
  // Every "业务属性:..." header of a file becomes a key; a hostile file may
  // hold more than 65,536 of them.
  RowMap row;
  // Set before the flood of keys, because a 16-bit column number would wrap round and hit the
  // earliest entries first.
  row.set("名称", "first");
  constexpr int kKeys = 70000;
  for (int i = 0; i < kKeys; ++i) row.set("业务属性:k" + std::to_string(i), std::to_string(i));
  EXPECT_EQ(row.get("名称"), "first");
  // Mismatches are counted, so a failure prints one line instead of thousands.
  int wrong = 0;
  for (int i = 0; i < kKeys; ++i) wrong += row.get("业务属性:k" + std::to_string(i)) != std::to_string(i);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(row.entries().size(), kKeys + 1u);
}

TEST(MapWorkbookRow, SkipsBlankAndRepeatedHeaderRows) {
  HeaderMap header = {{0, "名称"}, {1, "数据集ID"}, {2, "业务口径"}};
  GlobalValues globals = {{"数据集ID", "ds_sheet"}, {"指标主题ID", "p_sheet"}};
  NormalizeOptions options;
  options.ProjectID = "p_flag";
  // Three reasons to skip a row: it is blank, it repeats the header in the 名称 column, or it holds
  // two header words elsewhere.
  EXPECT_FALSE(mapWorkbookRow("原子指标模板", SheetRow{" ", ""}, header, globals, options));
  EXPECT_FALSE(mapWorkbookRow("原子指标模板", SheetRow{"指标名称"}, header, globals, options));
  EXPECT_FALSE(mapWorkbookRow("原子指标模板", SheetRow{"x", "数据集ID", "业务口径"}, header, globals, options));

  // A single cell is enough, as the rest is filled in: the type from the sheet name, 数据集ID from
  // the globals, and p_flag from the options ahead of p_sheet.
  std::optional<RowMap> row = mapWorkbookRow("原子指标模板", SheetRow{"销售额"}, header, globals, options);
  ASSERT_TRUE(row.has_value());
  EXPECT_THAT(cellsOf(*row), ElementsAre(Pair("__sheet_name", "原子指标模板"), Pair("名称", "销售额"),
                                         Pair("指标主题ID", "p_flag"), Pair("指标类型", "原子指标"),
                                         Pair("数据集ID", "ds_sheet")));
  // Cells only in dropped columns still make a row (validation reports it).
  std::optional<RowMap> dropped =
      mapWorkbookRow("Sheet1", SheetRow{"", "", "", "x"}, HeaderMap{{3, ""}}, {}, {});
  ASSERT_TRUE(dropped.has_value());
  EXPECT_THAT(cellsOf(*dropped), ElementsAre(Pair("__sheet_name", "Sheet1")));
}

workbookRows sheet(std::string name, Rows rows) { return {std::move(name), std::move(rows)}; }

TEST(ScanReferencesInSheets, ListsNamesStillWithoutIDs) {
  // 订单表 is missing its ID in both sheets but must be listed once. 支付表 is left out because the
  // formula in its row makes the metric composite.
  std::vector<workbookRows> sheets = {
      sheet("说明", {{"只是说明"}}),  // no header: skipped
      sheet("Sheet1",
            {
                {"名称", "指标主题名称", "指标主题ID", "保存至", "数据集名称", "数据集ID", "计算公式"},
                {"a", " 零售 ", "", "财务/收入", "订单表", "", ""},
                {"b", "零售", "p_1", "", "订单表", "ds_1", ""},     // IDs given
                {"c", "电商", "", "财务 > 收入", "支付表", "", "x/y"},  // composite: no dataset
                {},
                {"d", "", "", "", "", "", ""},
            }),
      sheet("Sheet2", {{"名称", "数据集"}, {"e", "用户表"}, {"e", "订单表"}}),
  };
  Result<ReferenceNames> names = scanReferencesInSheets(sheets, {});
  ASSERT_TRUE(names.has_value()) << names.error().message();
  // Names come back in byte order, not in order of appearance: 零售 is read first but listed second.
  EXPECT_THAT(names->ProjectNames, ElementsAre("电商", "零售"));
  // The two spellings of the path are kept as separate entries, not merged.
  EXPECT_THAT(names->DirectoryPaths, ElementsAre("财务 > 收入", "财务/收入"));
  EXPECT_THAT(names->DatasetNames, ElementsAre("用户表", "订单表"));
}

TEST(ScanReferencesInSheets, FailsWithoutAnyHeader) {
  // One recognised cell is below the header minimum. A sheet without a header is skipped when
  // another has one, but if none does the scan fails.
  Result<ReferenceNames> names = scanReferencesInSheets({sheet("CSV", {{"名称", "x"}})}, {});
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().message(), "未识别到表头行");
}

}  // namespace
}  // namespace zururirodo::metrictemplate
