/*
 * Follows a derived metric's row from spreadsheet words to its configuration JSON. The first tests
 * pin the word tables and the parsers for ranges and periods, the next ones the defaults that fill
 * blank cells, and the later ones the comparison parts and the finished text. Defaults have to be
 * applied before the configuration is built, because the builder works from the cells of the row.
 * The two helpers behind that text, compactRawJSON for inserted JSON and configObject for sorted
 * members, are tested at the end.
 */
#include "metrictemplate/internal/derived_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "metrictemplate/row_literal.h"

namespace zururirodo::metrictemplate {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zrtest::rowOf;
using Strings = std::vector<std::string>;

struct WordCase {
  std::string_view in, want;
};

void expectWords(std::string (*fn)(std::string_view), std::initializer_list<WordCase> cases,
                 std::string_view name) {
  // The function's name and input are part of the failure text, since one helper serves many word
  // tables and the line reported is this one.
  for (const auto& c : cases) EXPECT_EQ(fn(c.in), c.want) << name << "(" << c.in << ")";
}

TEST(DerivedWords, CategoryAndKind) {
  // Words are trimmed and compared without regard to case. A word that is not in the table comes
  // back trimmed but otherwise unchanged, so later steps can still see what was entered.
  expectWords(normalizeDerivedCategory,
              {{"普通", "普通衍生"}, {" ORDINARY ", "普通衍生"}, {"组合衍生", "组合衍生"},
               {"Composite", "组合衍生"}, {" 其他 ", "其他"}, {"", ""}},
              "category");
  // Only the placeholder N, in either case, marks a recent window here. 最近7天 with a real count is
  // a range for parseRecentRange and not a kind, so it passes through unchanged.
  expectWords(normalizeDerivedMethod,
              {{"同比", "同比环比"}, {"环比", "同比环比"}, {"comparative", "同比环比"},
               {"最近N", "最近N"}, {"最近N天", "最近N"}, {"最近n周", "最近N"}, {"RECENT_X", "最近N"},
               {"累计计算", "累计"}, {"XTD", "累计"}, {"期末", "期末值"}, {"Last", "期末值"},
               {"业务筛选", "业务限定"}, {"Biz_Condition", "业务限定"}, {"最近7天", "最近7天"},
               {"", ""}},
              "method");
  EXPECT_EQ(derivedMethodToAdvType("同比环比"), "COMPARATIVE");
  EXPECT_EQ(derivedMethodToAdvType("最近N"), "RECENT_X");
  EXPECT_EQ(derivedMethodToAdvType("累计"), "XTD");
  EXPECT_EQ(derivedMethodToAdvType("期末值"), "LAST");
  EXPECT_EQ(derivedMethodToAdvType("业务限定"), "BIZ_CONDITION");
  // Only normalized words are accepted: 同比 has to go through normalizeDerivedMethod first, which
  // turns it into 同比环比.
  EXPECT_EQ(derivedMethodToAdvType("同比"), "");
}

TEST(DerivedWords, Tables) {
  // Several spellings lead to one code, as with 日, 天 and day. An unknown unit such as 小时 is not
  // refused but returned trimmed.
  expectWords(normalizeTimeGranularity,
              {{"day", "DAY"}, {"日", "DAY"}, {"天", "DAY"}, {"Week", "WEEK"}, {"月", "MONTH"},
               {"季", "QUARTER"}, {"季度", "QUARTER"}, {"YEAR", "YEAR"}, {"Year_By_Week", "YEARBYWEEK"},
               {"年同比(按周)", "YEARBYWEEK"}, {" 小时 ", "小时"}, {"", ""}},
              "granularity");
  // The word must name its period: 日环比 gives DAY, while a bare 同比 says nothing about the length
  // and stays as it is. 同比 and 环比 make no difference to the code, as 季度同比 and 季环比 show.
  expectWords(normalizeCompareOffsetType,
              {{"日环比", "DAY"}, {"周同比", "WEEK"}, {"月环比", "MONTH"}, {"季度同比", "QUARTER"},
               {"季环比", "QUARTER"}, {"年环比", "YEAR"}, {"年同比（按周）", "YEARBYWEEK"}, {"day", "DAY"},
               {"同比", "同比"}, {"", ""}},
              "offsetType");
  expectWords(normalizeCompareValueType,
              {{"增长值", "VALUE"}, {"RATE", "RATE"}, {"对比值", "RAWDATA"}, {"raw_data", "RAWDATA"},
               {"自定义公式", "CUSTOM"}, {"占比", "占比"}, {"", ""}},
              "valueType");
  // Blank means NORMAL, and abs is recognised even inside a longer text such as 按abs计算.
  expectWords(normalizeGrowthRateType,
              {{"", "NORMAL"}, {"绝对值", "ABS"}, {"ABS", "ABS"}, {"按abs计算", "ABS"}, {"普通", "NORMAL"}},
              "growthRateType");
  // A blank cell means the right end of the date range. The long form is accepted with an ASCII
  // and with a full-width colon, because both occur in these cells.
  expectWords(normalizeBaseline,
              {{"", "DATE_RANGE_PARAM_RIGHT"}, {"基于日期筛选: 结束日期", "DATE_RANGE_PARAM_RIGHT"},
               {"截止日期", "DATE_RANGE_PARAM_RIGHT"}, {"Right", "DATE_RANGE_PARAM_RIGHT"},
               {"date_range_param_left", "DATE_RANGE_PARAM_LEFT"}, {"Start", "DATE_RANGE_PARAM_LEFT"},
               {"基于日期筛选：起始日期", "DATE_RANGE_PARAM_LEFT"}, {" 今天 ", "今天"}},
              "baseline");
  // A blank cell takes the natural last day. 最后一天 is close to a known word but not one, so it
  // stays unchanged.
  expectWords(normalizeLastValueCalculationMode,
              {{"", "NATURAL_LAST_DAY"}, {"自然最后一天", "NATURAL_LAST_DAY"},
               {"Natural_Last_Day", "NATURAL_LAST_DAY"}, {"末次有值", "LAST_NON_EMPTY"},
               {"last non empty", "LAST_NON_EMPTY"}, {"最后一天", "最后一天"}},
              "calculationMode");
  // The way back to the words of the sheet picks one word per code, so 天 read as DAY returns as 日.
  // YEARBYWEEK has no such word and is passed through.
  expectWords(denormalizeTimeGranularity,
              {{" day ", "日"}, {"WEEK", "周"}, {"Month", "月"}, {"QUARTER", "季度"}, {"year", "年"},
               {"YEARBYWEEK", "YEARBYWEEK"}, {"", ""}},
              "denormalize");
}

TEST(ParseRecentRange, FirstMatchOfCountAndUnit) {
  // The window includes the current period, so a count of N starts N - 1 periods back and ends at
  // 0: 最近7天 gives 6 and 0, and 近1年 gives 0 and 0. A count of zero, one too large for the integer
  // type, or a full-width digit leaves the range unrecognised. The first count and unit found
  // decides, so 最近0天或最近7天 fails although its second part would be fine.
  struct Case {
    std::string_view in;
    RecentRange want;
  } cases[] = {
      {"最近7天", {"DAY", 6, 0, true}},
      {"Last 2 Weeks", {"WEEK", 1, 0, true}},
      {"近3个月", {"MONTH", 2, 0, true}},
      {" 近 12 月 ", {"MONTH", 11, 0, true}},
      {"最近1季度", {"QUARTER", 0, 0, true}},
      {"7天", {"DAY", 6, 0, true}},
      {"过去 30 days", {"DAY", 29, 0, true}},
      {"最近2星期", {"WEEK", 1, 0, true}},
      {"近1年", {"YEAR", 0, 0, true}},
      {"最近0天", {}},
      {"最近0天或最近7天", {}},  // only the first match counts
      {"最近N天", {}},
      {"99999999999999999999天", {}},
      {"最近７天", {}},  // \d is ASCII only
      {"本月", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    RecentRange got = parseRecentRange(c.in);
    // The fields are compared one by one, so a failure names the part that differs.
    EXPECT_EQ(got.Recognised, c.want.Recognised) << c.in;
    EXPECT_EQ(got.Granularity, c.want.Granularity) << c.in;
    EXPECT_EQ(got.Start, c.want.Start) << c.in;
    EXPECT_EQ(got.End, c.want.End) << c.in;
  }
}

TEST(ParseCumulativeRange, WordsThenRecentCountThenGranularity) {
  // Fixed words such as 年累计 give only a granularity. 近 with a count, a unit and 累 gives an offset
  // too, again one less than the count: 近3个月累计 is MONTH with offset 2. A count of zero yields an
  // empty range, while a text that fits no pattern comes back as its own granularity, as 最近7天
  // does.
  struct Case {
    std::string_view in;
    CumulativeRange want;
  } cases[] = {
      {"", {}},
      {"年累计", {"YEAR"}},
      {"本季度累计", {"QUARTER"}},
      {"当天累计", {"DAY"}},
      {"历史数据", {"NONE"}},
      {"Month", {"MONTH"}},
      {"月", {"MONTH"}},
      {"近3个月累计", {"MONTH", 2, true}},
      {"最近 7 天 累计", {"DAY", 6, true}},
      {"近7天累", {"DAY", 6, true}},
      {"近0天累计", {}},
      {"最近7天", {"最近7天"}},  // without 累 it is no cumulative range
      {"3个月累计", {"3个月累计"}},  // the prefix 近 is required
  };
  for (const auto& c : cases) {
    CumulativeRange got = parseCumulativeRange(c.in);
    EXPECT_EQ(got.Granularity, c.want.Granularity) << c.in;
    // The offset alone would be ambiguous, because 0 is also its default; HasOffset tells whether
    // the text gave one.
    EXPECT_EQ(got.Offset, c.want.Offset) << c.in;
    EXPECT_EQ(got.HasOffset, c.want.HasOffset) << c.in;
  }
}

TEST(SplitPeriod, CutsAtRangeAndListSeparators) {
  // The hyphen is not a separator, since it is part of the dates themselves: a range written with
  // " - " stays in one piece, as the fourth line shows. Pieces are trimmed and empty ones dropped.
  EXPECT_EQ(splitPeriod("2024-01-01 至 2024-03-31"), (Strings{"2024-01-01", "2024-03-31"}));
  EXPECT_EQ(splitPeriod("a~b～c;d；e,f，g到h"), (Strings{"a", "b", "c", "d", "e", "f", "g", "h"}));
  EXPECT_EQ(splitPeriod(" a ,, b "), (Strings{"a", "b"}));
  EXPECT_EQ(splitPeriod("2024-01-01 - 2024-01-31"), (Strings{"2024-01-01 - 2024-01-31"}));
  EXPECT_THAT(splitPeriod("  "), IsEmpty());
}

// ---------------------------------------------------------------- kind defaults

TEST(ApplyDerivedMethodDefaults, FillsBlankCellsOfOrdinaryKinds) {
  // Each note reads column=value and is written for a cell that was filled, in the order of
  // filling; cells that already had a value give none. For 最近N the granularity is derived from the
  // range, so 近30天 gives 日 and 最近2月 gives 月. The bare word 最近 has no count, and that row names its
  // granularity itself. The aggregation is taken from 聚合方式 if present and is SUM otherwise.
  struct Case {
    std::string name;
    zrtest::Cells cells;
    Strings notes;
  } cases[] = {
      {"recent window",
       {{"衍生类型", "最近N"}, {"计算范围", "近30天"}},
       {"基准日期=基于日期筛选: 结束日期", "计算方式=SUM", "时间粒度=日"}},
      {"recent window takes the aggregation",
       {{"衍生类型", "最近N"}, {"聚合方式", "AVG"}, {"时间粒度", "周"}, {"计算范围", "最近"}},
       {"基准日期=基于日期筛选: 结束日期", "计算方式=AVG"}},
      {"recent window keeps filled cells",
       {{"衍生类型", "最近N"}, {"基准日期", "开始日期"}, {"计算方式", "MAX"}, {"计算范围", "最近2月"}},
       {"时间粒度=月"}},
      {"cumulative", {{"衍生类型", "累计"}}, {"基准日期=基于日期筛选: 结束日期", "结束日期=是"}},
      {"last value", {{"衍生类型", "期末值"}}, {"计算逻辑=自然最后一天"}},
      {"comparison has no defaults", {{"衍生类型", "同比环比"}}, {}},
      {"business restriction has no defaults", {{"衍生类型", "业务限定"}}, {}},
  };
  for (const auto& c : cases) {
    RowMap row = rowOf(c.cells);
    row.set("指标类型", "衍生指标");
    row.set("衍生大类", "普通衍生");
    Notes notes;
    applyDerivedMethodDefaults(row, notes);
    EXPECT_EQ(notes, c.notes) << c.name;
  }
  RowMap recent = rowOf({{"指标类型", "衍生指标"}, {"衍生大类", "普通衍生"}, {"衍生类型", "最近N"},
                         {"聚合方式", "AVG"}});
  Notes notes;
  applyDerivedMethodDefaults(recent, notes);
  // The notes in the table above only tell what was reported; here the cells themselves are read
  // back to show that the row was changed.
  EXPECT_EQ(recent.get("计算方式"), "AVG");
  EXPECT_EQ(recent.get("基准日期"), "基于日期筛选: 结束日期");
  // Without a range there is nothing to derive the granularity from, so it stays blank instead of
  // getting a guessed value.
  EXPECT_EQ(recent.get("时间粒度"), "");

  // Defaults need both a derived metric and the ordinary category. Each row here breaks one of the
  // two conditions, and both would otherwise get the defaults for 累计.
  for (zrtest::Cells other : {zrtest::Cells{{"指标类型", "原子指标"}, {"衍生大类", "普通衍生"}, {"衍生类型", "累计"}},
                              zrtest::Cells{{"指标类型", "衍生指标"}, {"衍生大类", "组合衍生"}, {"衍生类型", "累计"}}}) {
    RowMap row = rowOf(other);
    Notes none;
    applyDerivedMethodDefaults(row, none);
    EXPECT_THAT(none, IsEmpty());
    EXPECT_EQ(row.get("基准日期"), "");
  }
}

// ---------------------------------------------------------------- configuration

TEST(BuildComparativeWindow, ByCurrentPeriodWord) {
  // The word for the current period picks the source of the window. Blank or a current period
  // gives offset 0, a previous one gives 1, and a relative date takes the number from 本期偏移 with
  // its sign. A fixed interval and a macro both split 本期区间 and differ only in withMacro. If the
  // word is unknown or its number or interval is missing or unreadable, the object stays empty and
  // no default is put in.
  struct Case {
    zrtest::Cells cells;
    std::string_view want;
  } cases[] = {
      {{}, R"({"offset":0})"},
      {{{"默认本期时间范围", "本季度"}}, R"({"offset":0})"},
      {{{"默认本期时间范围", "去年"}}, R"({"offset":1})"},
      {{{"默认本期时间范围", "Previous"}}, R"({"offset":1})"},
      {{{"默认本期时间范围", "相对日期"}, {"本期偏移", "-3"}}, R"({"offset":-3})"},
      {{{"默认本期时间范围", "OFFSET"}, {"本期偏移", "三"}}, "{}"},
      {{{"默认本期时间范围", "固定区间"}, {"本期区间", "2024-01-01~2024-01-31"}},
       R"({"period":["2024-01-01","2024-01-31"],"withMacro":false})"},
      {{{"默认本期时间范围", "MACRO"}, {"本期区间", "a；b"}}, R"({"period":["a","b"],"withMacro":true})"},
      {{{"默认本期时间范围", "时间宏"}}, "{}"},
      {{{"默认本期时间范围", "上上周"}}, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildComparativeWindow(rowOf(c.cells)).text(), c.want);
}

TEST(ApplyComparativeBase, ByComparisonWord) {
  // A blank comparison word acts like 同环比 and gives offset 1, with the unit taken from 对比类型 if
  // there is one. A custom offset reads its count from 对比偏移 and its unit from 时间粒度, so 2 and 月
  // give offset 2 of type MONTH. A custom time range goes into fixedBase. Unreadable numbers,
  // missing ranges and unknown words add nothing, so even a valid 对比类型 is ignored in the last row.
  struct Case {
    zrtest::Cells cells;
    std::string_view want;
  } cases[] = {
      {{}, R"({"offset":1})"},
      {{{"对比方式", "同环比"}, {"对比类型", "月同比"}}, R"({"offset":1,"offsetType":"MONTH"})"},
      {{{"对比方式", "Comparative"}, {"对比类型", "每月"}}, R"({"offset":1,"offsetType":"每月"})"},
      {{{"对比方式", "自定义偏移"}, {"对比偏移", "2"}, {"时间粒度", "月"}}, R"({"offset":2,"offsetType":"MONTH"})"},
      {{{"对比方式", "CUSTOM_OFFSET"}, {"对比偏移", "两"}}, "{}"},
      {{{"对比方式", "自定义时间范围"}, {"上期时间范围", "2023-01-01 至 2023-03-31"}},
       R"({"fixedBase":{"period":["2023-01-01","2023-03-31"],"withMacro":false}})"},
      {{{"对比方式", "custom_time_range"}}, "{}"},
      {{{"对比方式", "其他"}, {"对比类型", "月同比"}}, "{}"},
  };
  for (const auto& c : cases) {
    // A fresh object per row is needed because the function adds members to what it is given and
    // does not return a new one.
    configObject adv;
    applyComparativeBase(rowOf(c.cells), adv);
    EXPECT_EQ(adv.text(), c.want);
  }
}

RowMap derivedRow(std::string_view category, std::string_view kind, zrtest::Cells cells) {
  RowMap row = rowOf(cells);
  // These three columns decide which branch of the defaults and of the builder a row takes; the
  // cells passed in supply the rest.
  row.set("指标类型", "衍生指标");
  row.set("衍生大类", std::string(category));
  row.set("衍生类型", std::string(kind));
  return row;
}

// The configuration after the kind's defaults, as the value stage builds it.
std::string configWithDefaults(RowMap row) {
  Notes notes;
  // The row is a copy, so filling it does not touch the caller's. This step has to come first: a
  // row with nothing but 最近7天 gets its aggregation SUM from here.
  applyDerivedMethodDefaults(row, notes);
  return buildDerivedConfigJSON(row);
}

TEST(BuildDerivedConfigJSON, WorkedExamples) {
  // 最近7天 gives DAY with start 6 and end 0, which become granularity and baselineOffset [6,0]. 聚合方式
  // is copied into the blank 计算方式 by the defaults and comes out as aggrType.
  EXPECT_EQ(configWithDefaults(derivedRow("普通衍生", "最近N", {{"计算范围", "最近7天"}, {"聚合方式", "SUM"}})),
            R"({"advType":"RECENT_X","advValue":{"advType":"RECENT_X","aggrType":"SUM","baseline":"DATE_RANGE_PARAM_RIGHT","baselineOffset":[6,0],"granularity":"DAY"},"deriveType":"ORDINARY"})");
  // 今天 gives window offset 0, 同环比 gives offset 1 and 日环比 gives offsetType DAY. 增长率 becomes
  // valueType RATE, and only because of that does the blank 计算方式 turn into growthRateType NORMAL.
  EXPECT_EQ(configWithDefaults(derivedRow("普通衍生", "同比环比",
                                          {{"时间粒度", "日"}, {"默认本期时间范围", "今天"}, {"对比方式", "同环比"},
                                           {"对比类型", "日环比"}, {"数值设置", "增长率"}})),
            R"({"advType":"COMPARATIVE","advValue":{"advType":"COMPARATIVE","granularity":"DAY","growthRateType":"NORMAL","offset":1,"offsetType":"DAY","valueType":"RATE","window":{"offset":0}},"deriveType":"ORDINARY"})");
}

TEST(BuildDerivedConfigJSON, Cases) {
  // For a recent window the two offset columns count only as a pair. With 7 as start and no end,
  // baselineOffset is left out, and even the 6 and 0 of 最近7天 are not used instead. With 13 and " 1
  // " both present the result is [13,1], and week in 时间粒度 wins over the DAY of the range.
  struct Case {
    std::string name;
    // 计算方式 has two uses that depend on the kind: an aggregation such as 平均 for a recent window,
    // and the growth rate type for a comparison, where it is dropped unless the value type is
    // RATE. For a cumulative range 开始日期 holds an offset that wins over the one in the range, so 5
    // replaces the 2 from 近3个月累计. 结束日期 holds a yes or no, and a word that is neither leaves
    // includeCurrentValue out.
    RowMap row;
    // An empty text means that no configuration was built at all: for invalid inserted JSON, a
    // composite row without a formula, an unknown kind or a blank category. Inserted JSON keeps
    // its member order and its numbers as written, so b stays in front of a and 1.50 keeps its
    // zero.
    std::string want;
  } cases[] = {
      {"recent window from 计算范围 alone",
       derivedRow("普通衍生", "最近N", {{"计算范围", "近30天"}}),
       R"({"advType":"RECENT_X","advValue":{"advType":"RECENT_X","aggrType":"SUM","baseline":"DATE_RANGE_PARAM_RIGHT","baselineOffset":[29,0],"granularity":"DAY"},"deriveType":"ORDINARY"})"},
      {"start offset without end: no baselineOffset at all",
       derivedRow("普通衍生", "最近N", {{"计算范围", "最近7天"}, {kRecentStartOffsetColumn, "7"}}),
       R"({"advType":"RECENT_X","advValue":{"advType":"RECENT_X","aggrType":"SUM","baseline":"DATE_RANGE_PARAM_RIGHT","granularity":"DAY"},"deriveType":"ORDINARY"})"},
      {"both offsets win over the range",
       derivedRow("普通衍生", "最近N",
                  {{"计算范围", "最近7天"}, {kRecentStartOffsetColumn, "13"}, {kRecentEndOffsetColumn, " 1 "}, {"时间粒度", "week"},
                   {"计算方式", "平均"}, {"动态参数JSON", "{ \"x\" : [1, 2.50] }"}}),
       R"({"advType":"RECENT_X","advValue":{"advType":"RECENT_X","aggrType":"AVG","baseline":"DATE_RANGE_PARAM_RIGHT","baselineOffset":[13,1],"baselineOffsetDynamicParameters":{"x":[1,2.50]},"granularity":"WEEK"},"deriveType":"ORDINARY"})"},
      {"cumulative year",
       derivedRow("普通衍生", "累计", {{"计算范围", "年累计"}}),
       R"({"advType":"XTD","advValue":{"advType":"XTD","baseline":"DATE_RANGE_PARAM_RIGHT","granularity":"YEAR","includeCurrentValue":true},"deriveType":"ORDINARY"})"},
      {"cumulative offset from the range",
       derivedRow("普通衍生", "累计", {{"计算范围", "近3个月累计"}, {"结束日期", "否"}, {"基准日期", "开始日期"}}),
       R"({"advType":"XTD","advValue":{"advType":"XTD","baseline":"DATE_RANGE_PARAM_LEFT","baselineOffset":2,"granularity":"MONTH","includeCurrentValue":false},"deriveType":"ORDINARY"})"},
      {"cumulative offset column wins",
       derivedRow("普通衍生", "累计", {{"计算范围", "近3个月累计"}, {"开始日期", "5"}, {"结束日期", "包含"}}),  // not a flag: left out
       R"({"advType":"XTD","advValue":{"advType":"XTD","baseline":"DATE_RANGE_PARAM_RIGHT","baselineOffset":5,"granularity":"MONTH"},"deriveType":"ORDINARY"})"},
      {"custom offset comparison",
       derivedRow("普通衍生", "同比环比", {{"对比方式", "自定义偏移"}, {"对比偏移", "2"}, {"时间粒度", "月"}}),
       R"({"advType":"COMPARATIVE","advValue":{"advType":"COMPARATIVE","granularity":"MONTH","offset":2,"offsetType":"MONTH","window":{"offset":0}},"deriveType":"ORDINARY"})"},
      {"growth value has no growthRateType; custom formula and replenish",
       derivedRow("普通衍生", "同比环比",
                  {{"数值设置", "增长值"}, {"计算方式", "绝对值"}, {"维度值补齐", "是"},
                   {"自定义公式", "{\"b\": 1.50, \"a\": \"<x>\"}"}}),
       R"({"advType":"COMPARATIVE","advValue":{"advType":"COMPARATIVE","formulaSetting":{"b":1.50,"a":"\u003cx\u003e"},"offset":1,"replenishDimData":true,"valueType":"VALUE","window":{"offset":0}},"deriveType":"ORDINARY"})"},
      {"absolute growth rate",
       derivedRow("普通衍生", "同比环比", {{"数值设置", "rate"}, {"计算方式", "ABS"}}),
       R"({"advType":"COMPARATIVE","advValue":{"advType":"COMPARATIVE","growthRateType":"ABS","offset":1,"valueType":"RATE","window":{"offset":0}},"deriveType":"ORDINARY"})"},
      {"invalid inserted JSON gives no configuration",
       derivedRow("普通衍生", "同比环比", {{"自定义公式", "{a:1}"}}), ""},
      {"invalid dynamic parameters give no configuration",
       derivedRow("普通衍生", "最近N", {{"计算范围", "最近7天"}, {"动态参数JSON", "[1,]"}}), ""},
      {"last value", derivedRow("普通衍生", "期末值", {{"计算逻辑", "末次有值"}}),
       R"({"advType":"LAST","advValue":{"advType":"LAST","calculationMode":"LAST_NON_EMPTY"},"deriveType":"ORDINARY"})"},
      {"business restriction", derivedRow("普通衍生", "业务限定", {{"业务限定", "{}"}}),
       R"({"advType":"BIZ_CONDITION","advValue":{"advType":"BIZ_CONDITION"},"deriveType":"ORDINARY"})"},
      {"composite derivation", derivedRow("组合衍生", "", {{"计算公式", " [a] / [b] & c "}}),
       R"({"deriveType":"COMPOSITE","formula":"[a] / [b] \u0026 c"})"},
      {"composite derivation without formula", derivedRow("组合衍生", "同比环比", {}), ""},
      {"unknown kind", derivedRow("普通衍生", "同比", {}), ""},
      {"blank category", derivedRow("", "累计", {}), ""},
  };
  // The loop variable is not const so that the row can really be moved; the name is read after the
  // move and is not affected by it.
  for (auto& c : cases) EXPECT_EQ(configWithDefaults(std::move(c.row)), c.want) << c.name;
}

TEST(CompactRawJSON, KeepsTokensDropsBlanksEscapesLikeTheWriter) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {R"( { "b" : [ 1.50 , 2E3 , true ] ,
             "a" : null } )",
       R"({"b":[1.50,2E3,true],"a":null})"},
      {R"({"s":" a  b ", "t":"\"q\" \\ \u00e9 \/"})", R"({"s":" a  b ","t":"\"q\" \\ \u00e9 \/"})"},
      {R"(["<a>&", "x\u2028"])", R"(["\u003ca\u003e\u0026","x\u2028"])"},
      {"[\"\xe2\x80\xa8\xe2\x80\xa9\"]", R"(["\u2028\u2029"])"},
      {"\"a\xff" "b\"", "\"a\xef\xbf\xbd" "b\""},
      {"\xef\xbb\xbf{}", "{}"},
      {"12345678901234567890123", "12345678901234567890123"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = compactRawJSON(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // The text must be exactly one valid value: blank input, a bare key, text after the value, a
  // trailing comma and single quotes are each refused.
  for (std::string_view bad : {"", "{a:1}", "{\"a\":1} x", "[1,]", "'a'"}) {
    EXPECT_FALSE(compactRawJSON(bad).has_value()) << bad;
  }
}

TEST(ConfigObject, MembersInByteOrderWithWriterEscapes) {
  configObject o;
  // The members are set out of order on purpose; the text sorts them by bytes, which gives C, a,
  // b, list, s.
  o.setString("b", "<&>");
  o.setInt("a", -1);
  o.setBool("C", true);  // upper case sorts first
  // An empty list is still written, as [], and not left out.
  o.setInts("list", {});
  o.setStrings("s", {"x", "é"});
  EXPECT_EQ(o.text(), R"({"C":true,"a":-1,"b":"\u003c\u0026\u003e","list":[],"s":["x","é"]})");
  EXPECT_TRUE(o.has("a"));
  EXPECT_FALSE(o.has("z"));
  EXPECT_EQ(configObject().text(), "{}");
}

}  // namespace
}  // namespace zururirodo::metrictemplate
