/*
 * Checks how one filled template row is judged, and how the findings are numbered, stored and
 * extended across a batch. Most tests start from a complete atomic, composite or derived row,
 * override a few cells and compare the entire list of issues, so an extra finding or a changed
 * order fails as well. The validator appends to a list that may already hold findings from name
 * resolution. Later tests cover the formula parsing it relies on, the required headings per sheet,
 * and the pass that marks composites referring to derived metrics of the same batch.
 */
#include "metrictemplate/internal/row_validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zururirodo::metrictemplate {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Cells = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The codes are spelled out here as literals, so changing one in the implementation makes these
// tests fail.
constexpr const char* kRequired = "TEMPLATE_REQUIRED_VALUE";
constexpr const char* kEnum = "TEMPLATE_INVALID_ENUM";
constexpr const char* kValue = "TEMPLATE_INVALID_VALUE";
constexpr const char* kFilter = "TEMPLATE_INVALID_FILTER";
constexpr const char* kReference = "TEMPLATE_INVALID_REFERENCE";
// Goes with severity "review", for something the user has to confirm; the other codes are paired
// with "error" through err().
constexpr const char* kReview = "TEMPLATE_NEEDS_REVIEW";

// Full column headings, which must match the template character for character, blanks and slashes
// included.
const char* kStartOffset = "开始日期 相对于基准日期前 X 日/周/月/季度/年";
const char* kEndOffset = "结束日期 相对于基准日期前 X 日/周/月/季度/年";

// The overrides are applied after the base, so they win for a column named in both. An empty
// optional sets the cell to "", which is how the cases blank out a cell that the base row fills.
RowMap rowOf(const Cells& base, const Cells& overrides = {}) {
  RowMap row;
  for (const Cells* cells : {&base, &overrides}) {
    for (const auto& [key, value] : *cells) row.set(key, value.value_or(""));
  }
  return row;
}

validationIssue err(std::string code, std::string column, std::string message) {
  return {std::move(code), std::move(column), "error", std::move(message)};
}
validationIssue review(std::string column, std::string message) {
  return {kReview, std::move(column), "review", std::move(message)};
}

// Starts from an empty list. Tests about findings that already exist call validateRow directly
// with a list of their own.
Issues validate(const RowMap& row, const std::vector<BizAttrConfig>& attrs = {}) {
  Issues issues;
  validateRow(row, attrs, issues);
  return issues;
}

// n counts copies, not bytes: 50 copies of a Han character are 150 bytes in UTF-8, which is what
// separates character limits from byte limits in the tests below.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Passes without any finding, so whatever a case reports is caused by its overrides. The same
// holds for the two rows that follow.
const Cells kAtomic = {
    {"指标类型", "原子指标"}, {"名称", "销售额"},     {"业务口径", "统计订单销售金额"},
    {"指标主题ID", "p1"},     {"指标目录ID", "d1"},    {"数据集ID", "ds1"},
    {"来源字段", "amount"},   {"聚合方式", "SUM"},     {"适用维度", "日期,门店"},
    {"时间维度", "日期"},     {"责任人", "张三"},      {"保存方式", "草稿"},
};

// Has no 适用维度: with 沿用表达式中指标的共用维度 set to 是, the dimensions come from the metrics in the formula.
const Cells kComposite = {
    {"指标类型", "复合指标"},
    {"名称", "客单价"},
    {"业务口径", "销售额除以订单数"},
    {"指标主题ID", "p1"},
    {"指标目录ID", "d1"},
    {"计算公式", "[销售额]/[订单数]"},
    {"沿用表达式中指标的共用维度", "是"},
    {"责任人", "张三"},
    {"保存方式", "上线"},
};

// Leaves out owner, dimensions and save mode and still passes, since a derived row is not required
// to fill them.
const Cells kDerived = {
    {"指标类型", "衍生指标"}, {"名称", "期末库存"},   {"业务口径", "期末库存量"},
    {"指标主题ID", "p1"},     {"指标目录ID", "d1"},   {"衍生大类", "普通衍生"},
    {"衍生类型", "期末值"},   {"衍生自", "库存量"},   {"计算逻辑", "自然最后一天"},
};

// base is a pointer to a row that must outlive the run: one of the constants above or a local of
// the test itself.
struct Case {
  const char* name;
  const Cells* base;
  Cells overrides;
  Issues want;
};

void runCases(const std::vector<Case>& cases, const std::vector<BizAttrConfig>& attrs = {}) {
  for (const Case& c : cases) {
    // Compares the whole list in order, so a case with an empty expectation proves that nothing at
    // all is reported.
    EXPECT_EQ(validate(rowOf(*c.base, c.overrides), attrs), c.want) << c.name;
  }
}

TEST(ValidateRow, CompleteRowsOfEachTypePass) {
  EXPECT_THAT(validate(rowOf(kAtomic)), IsEmpty());
  EXPECT_THAT(validate(rowOf(kComposite)), IsEmpty());
  EXPECT_THAT(validate(rowOf(kDerived)), IsEmpty());
}

TEST(ValidateRow, CommonChecks) {
  const std::string fiftyHan = repeat("销", 50);
  // Lengths are counted in characters as the messages say, except that an emoji takes two: 49 Han
  // characters and one emoji make 51 and fail. A cell with a single blank counts as missing.
  // "日期,门店" as time dimension gives two findings, one for not being a single field and one because
  // the text as a whole is not one of the listed dimensions, although it equals the text of that
  // cell. A missing project or directory is a matter for review and not an error, and the wording
  // depends on whether a name or path was given.
  runCases({
      {"type blank", &kAtomic, {{"指标类型", std::nullopt}},
       {err(kRequired, "指标类型", "缺失指标类型")}},
      {"type unknown", &kAtomic, {{"指标类型", "维度指标"}},
       {err(kEnum, "指标类型", "指标类型仅支持原子指标/复合指标/衍生指标")}},
      {"two time dimensions", &kAtomic, {{"时间维度", "日期,门店"}},
       {err(kValue, "时间维度", "时间维度只能有一个，请修改为单个字段"),
        err(kValue, "时间维度", "时间维度必须包含在适用维度中")}},
      {"save mode", &kAtomic, {{"保存方式", "保存"}},
       {err(kEnum, "保存方式", "保存方式仅支持草稿/上线")}},
      {"name and definition blank", &kAtomic, {{"名称", std::nullopt}, {"业务口径", " "}},
       {err(kRequired, "名称", "缺失名称"), err(kRequired, "业务口径", "缺失业务口径")}},
      {"name of 50 Han characters", &kAtomic, {{"名称", fiftyHan}}, {}},
      {"name of 51 Han characters", &kAtomic, {{"名称", fiftyHan + "额"}},
       {err(kValue, "名称", "指标名称长度不能超过50个字符")}},
      {"emoji counts two", &kAtomic, {{"名称", repeat("销", 49) + "😀"}},
       {err(kValue, "名称", "指标名称长度不能超过50个字符")}},
      {"name with blank", &kAtomic, {{"名称", "销售 额"}},
       {err(kValue, "名称", "指标名称格式不合法，只能包含中文、英文字母、数字和下划线")}},
      {"name with hyphen", &kAtomic, {{"名称", "销售-额"}},
       {err(kValue, "名称", "指标名称格式不合法，只能包含中文、英文字母、数字和下划线")}},
      {"english name form", &kAtomic, {{"英文名称", "sales-amount"}},
       {err(kValue, "英文名称", "英文名称格式不合法，只能包含英文字母、数字和下划线")}},
      {"english name length", &kAtomic, {{"英文名称", repeat("a", 51)}},
       {err(kValue, "英文名称", "英文名称长度不能超过50个字符")}},
      {"definition length", &kAtomic, {{"业务口径", repeat("口", 1001)}},
       {err(kValue, "业务口径", "业务口径长度不能超过1000个字符")}},
      {"data format", &kAtomic, {{"数据格式", "整数"}},
       {err(kEnum, "数据格式", "数据格式仅支持默认/数值/货币/百分比")}},
      {"time dimension outside dimensions", &kAtomic, {{"时间维度", "月份"}},
       {err(kValue, "时间维度", "时间维度必须包含在适用维度中")}},
      {"owner blank", &kAtomic, {{"责任人", std::nullopt}}, {err(kRequired, "责任人", "缺失责任人")}},
      {"project name to confirm", &kAtomic, {{"指标主题ID", std::nullopt}, {"指标主题名称", "财务\"A\""}},
       {review("指标主题ID",
               "缺失指标主题ID，需确认指标主题名称 \"财务\\\"A\\\"\"；若确认使用该名称，"
               "创建计划将默认新建或使用该指标主题")}},
      {"no project at all", &kAtomic, {{"指标主题ID", std::nullopt}},
       {review("指标主题ID", "缺失指标主题ID/名称，需确认目标指标主题")}},
      {"directory path to confirm", &kAtomic, {{"指标目录ID", std::nullopt}, {"保存至", "财务/收入"}},
       {review("指标目录ID",
               "缺失指标目录ID，需确认保存至 \"财务/收入\"；若确认使用该路径，"
               "创建计划将默认新建或使用该目录")}},
      {"no directory at all", &kAtomic, {{"指标目录ID", std::nullopt}},
       {review("指标目录ID", "未提供指标目录ID/保存至，创建计划默认保存到指标主题根目录")}},
  });
}

TEST(ValidateRow, DerivedRowsSkipFormatDimensionAndOwnerChecks) {
  // Each of these overrides produces a finding on an atomic row in the test above.
  EXPECT_THAT(validate(rowOf(kDerived, {{"数据格式", "整数"},
                                        {"时间维度", "月份"},
                                        {"责任人", std::nullopt}})),
              IsEmpty());
}

TEST(ValidateRow, ResolverIssueOnProjectIsNotRepeated) {
  // Stands for what name resolution has already reported. Without this entry the same row would
  // get the validator's own review note about the missing project ID, so the user would read about
  // one problem twice.
  Issues issues = {review("指标主题ID", "指标主题 \"财务\" 未找到，需确认")};
  validateRow(rowOf(kAtomic, {{"指标主题ID", std::nullopt}, {"指标主题名称", "财务"}}), {},
              issues);
  EXPECT_THAT(issues, ElementsAre(review("指标主题ID", "指标主题 \"财务\" 未找到，需确认")));
}

TEST(ValidateRow, IssuesKeepTheOrderOfTheChecks) {
  // The owner note was there before validation and has to stay in front, because new findings are
  // appended.
  Issues issues = {review("责任人", "责任人未填写，需确认；创建计划默认使用当前登录用户")};
  validateRow(rowOf(kAtomic, {{"指标类型", "原子指标"},
                              {"保存方式", "保存"},
                              {"名称", "a b"},
                              {"指标目录ID", std::nullopt},
                              {"数据集ID", std::nullopt},
                              {"聚合方式", std::nullopt}}),
              {}, issues);
  // ElementsAre is sensitive to order: save mode, name, directory, dataset, then aggregation. The
  // order matters to users because formatIssues numbers the findings by position.
  EXPECT_THAT(issues,
              ElementsAre(review("责任人", "责任人未填写，需确认；创建计划默认使用当前登录用户"),
                          err(kEnum, "保存方式", "保存方式仅支持草稿/上线"),
                          err(kValue, "名称",
                              "指标名称格式不合法，只能包含中文、英文字母、数字和下划线"),
                          review("指标目录ID",
                                 "未提供指标目录ID/保存至，创建计划默认保存到指标主题根目录"),
                          err(kRequired, "数据集ID", "缺失数据集ID"),
                          err(kRequired, "聚合方式", "缺失聚合方式")));
}

TEST(ValidateRow, CellsTooLongForAWorkbook) {
  const std::string over = "超过 Excel 单元格 32767 个字符的上限";
  // Traced in UTF-16 units: 32765 letters plus one astral character make 32767 and fit, while
  // 32766 plus one make 32768 and do not. Counting code points would let the second one through.
  // The limit also holds for a business attribute that no configuration describes, as the last
  // case passes no attribute list.
  runCases({
      {"at the limit", &kAtomic, {{"来源字段", repeat("a", 32767)}}, {}},
      {"one past", &kAtomic, {{"来源字段", repeat("a", 32768)}},
       {err(kValue, "来源字段", over)}},
      // Excel counts UTF-16 units: a character outside the BMP takes two.
      {"astral at the limit", &kAtomic, {{"来源字段", repeat("a", 32765) + "📈"}}, {}},
      {"astral past", &kAtomic, {{"来源字段", repeat("a", 32766) + "📈"}},
       {err(kValue, "来源字段", over)}},
      {"business attribute", &kAtomic, {{"业务属性:备注", repeat("华", 32768)}},
       {err(kValue, "业务属性:备注", over)}},
  });
}

TEST(ValidateRow, BusinessAttributeLengths) {
  auto attr = [](std::string name, std::string type, bool enabled = true) {
    BizAttrConfig a;
    a.Name = std::move(name);
    a.ValueType = std::move(type);
    a.Enabled = enabled;
    return a;
  };
  // The padded " 区域 " and " text " are deliberate: name and type are trimmed, and the type is
  // compared without regard to case, before the limits are looked up.
  const std::vector<BizAttrConfig> attrs = {attr(" 区域 ", " text "), attr("说明", "TEXT_AREA"),
                                            attr("停用", "TEXT", false), attr("编号", "NUMBER")};
  // The type decides the limit: 50 characters for text and 200 for a text area. A disabled
  // attribute is not checked, and NUMBER has no limit of its own, so 300 digits pass.
  runCases(
      {
          {"text at limit", &kAtomic, {{"业务属性:区域", repeat("华", 50)}}, {}},
          {"text over limit", &kAtomic, {{"业务属性:区域", repeat("华", 51)}},
           {err(kValue, "业务属性:区域", "业务属性:区域长度不能超过50个字符")}},
          {"text area over limit", &kAtomic, {{"业务属性:说明", repeat("a", 201)}},
           {err(kValue, "业务属性:说明", "业务属性:说明长度不能超过200个字符")}},
          {"disabled attribute", &kAtomic, {{"业务属性:停用", repeat("a", 51)}}, {}},
          {"type without limit", &kAtomic, {{"业务属性:编号", repeat("1", 300)}}, {}},
      },
      attrs);
}

TEST(ValidateRow, AtomicCalculationFilterAndDimensions) {
  // A single valid condition, split over two raw strings merely for line length.
  const std::string filter =
      R"({"type":"condition","not":false,"value":)"
      R"({"fdId":"fd_region","filterType":"IN","filterValue":["华东"]}})";
  // A row calculates either by an expression or by field plus aggregation. One half of the pair is
  // enough for a conflict: with the aggregation blank, the remaining field still clashes with the
  // expression. If everything is blank, one combined finding replaces the two separate ones.
  // Lower-case "sum" fails because validation expects words that have already been normalised. The
  // case with blank dimensions clears the time dimension too, so that nothing but the missing
  // value is reported.
  runCases({
      {"expression alone", &kAtomic,
       {{"来源字段", std::nullopt}, {"聚合方式", std::nullopt}, {"字段表达式", "sum(a)/2"}}, {}},
      {"expression with field", &kAtomic, {{"聚合方式", std::nullopt}, {"字段表达式", "sum(a)"}},
       {err(kValue, "字段表达式", "字段表达式和来源字段/聚合方式只能二选一")}},
      {"nothing to calculate", &kAtomic, {{"来源字段", std::nullopt}, {"聚合方式", std::nullopt}},
       {err(kRequired, "来源字段", "缺失来源字段/聚合方式或字段表达式")}},
      {"aggregation without field", &kAtomic, {{"来源字段", std::nullopt}},
       {err(kRequired, "来源字段", "缺失来源字段")}},
      {"field without aggregation", &kAtomic, {{"聚合方式", std::nullopt}},
       {err(kRequired, "聚合方式", "缺失聚合方式")}},
      {"aggregation word not normalized", &kAtomic, {{"聚合方式", "sum"}},
       {err(kEnum, "聚合方式", "聚合方式仅支持 SUM/CNT/CNT_DISTINCT/AVG/MAX/MIN/NUL")}},
      {"valid filter", &kAtomic, {{"筛选", filter}}, {}},
      {"dimensions blank", &kAtomic, {{"适用维度", std::nullopt}, {"时间维度", std::nullopt}},
       {err(kRequired, "适用维度", "缺失适用维度")}},
  });
  // The message ends with the JSON parser's own text, so only its beginning is compared.
  Issues issues = validate(rowOf(kAtomic, {{"筛选", "{not json"}}));
  // Fatal, since the lines below index into the list.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Code, kFilter);
  EXPECT_EQ(issues[0].Column, "筛选");
  EXPECT_THAT(issues[0].Message,
              ::testing::StartsWith("筛选不是合法 WebFilterData: 解析 WebFilterData JSON 失败: "));
}

TEST(ValidateRow, CompositeFormulaAndDimensions) {
  const std::string hint =
      "若引用已有指标，请在引用指标中填写，例如 repr=复购人数; total_buyer=总购买人数；"
      "若来自数据集字段，请补充公式来源数据集，并在公式字段映射中填写，例如 repr=repr,SUM; "
      "total_buyer=buyer_id,CNT_DISTINCT";
  // Bare tokens must be mapped, either to metrics in 引用指标 or to dataset fields in 公式字段映射. With
  // nothing mapped, the missing tokens are listed in sorted order, repr before total_buyer, though
  // the formula has them the other way round. Once some mapping exists, the wording names just the
  // token still missing. A field mapping also needs its source dataset, for which the name is
  // enough. Entries may be separated by a line feed and use a full-width colon.
  runCases({
      {"formula blank", &kComposite, {{"计算公式", std::nullopt}},
       {err(kRequired, "计算公式", "缺失计算公式")}},
      {"bare tokens without mapping", &kComposite, {{"计算公式", "total_buyer / repr"}},
       {err(kReference, "引用指标",
            "计算公式包含未解析引用 repr, total_buyer，需补充映射；" + hint)}},
      {"one token mapped, case ignored", &kComposite,
       {{"计算公式", "repr/total_buyer"}, {"引用指标", "REPR=复购人数"}},
       {err(kReference, "引用指标", "计算公式引用 total_buyer 未明确映射；" + hint)}},
      {"field mapping without dataset", &kComposite,
       {{"计算公式", "repr/total_buyer"},
        {"公式字段映射", "repr=repr,SUM; total_buyer=buyer_id,CNT_DISTINCT"}},
       {err(kReference, "公式来源数据集ID",
            "公式字段映射来自数据集字段，需补充公式来源数据集ID/数据集")}},
      {"field mapping with dataset", &kComposite,
       {{"计算公式", "repr/total_buyer"},
        {"公式字段映射", "repr=repr,SUM\ntotal_buyer：buyer_id,CNT_DISTINCT"},
        {"公式来源数据集", "订单表"}},
       {}},
      {"keywords are not tokens", &kComposite,
       {{"计算公式", "CASE WHEN [销售额] > 0 then [销售额] else NULL END"}}, {}},
      {"own dimensions without dimensions", &kComposite, {{"沿用表达式中指标的共用维度", "否"}},
       {err(kRequired, "适用维度", "缺失适用维度：沿用表达式中指标的共用维度=否时必须填写")}},
      {"own dimensions given", &kComposite,
       {{"沿用表达式中指标的共用维度", "否"}, {"适用维度", "日期"}}, {}},
      {"common-dimension word", &kComposite, {{"沿用表达式中指标的共用维度", "yes"}},
       {err(kEnum, "沿用表达式中指标的共用维度", "沿用表达式中指标的共用维度仅支持是/否")}},
  });
}

TEST(ValidateRow, DerivedCategoriesAndKinds) {
  // A blank category is reported, but no missing formula follows, so the row is not handled as
  // 组合衍生. That category needs a formula and neither a kind nor a base metric. For ordinary
  // derivations the kind decides which further cells are required: switching the base row to 累计
  // asks for range, baseline date and end date, in that order, and the filled 计算逻辑 cell does not
  // matter.
  runCases({
      {"category blank counts as ordinary", &kDerived, {{"衍生大类", std::nullopt}},
       {err(kRequired, "衍生大类", "缺失衍生大类")}},
      {"composite derivation needs only a formula", &kDerived,
       {{"衍生大类", "组合衍生"}, {"衍生类型", std::nullopt}, {"衍生自", std::nullopt}},
       {err(kRequired, "计算公式", "缺失计算公式")}},
      {"unknown category", &kDerived, {{"衍生大类", "特殊衍生"}},
       {err(kEnum, "衍生大类", "衍生大类仅支持 普通衍生/组合衍生")}},
      {"no base metric", &kDerived, {{"衍生自", std::nullopt}},
       {err(kRequired, "衍生自指标ID", "缺失衍生自指标ID/名称")}},
      {"base metric by ID", &kDerived, {{"衍生自", std::nullopt}, {"衍生自指标ID", "m1"}}, {}},
      {"kind blank", &kDerived, {{"衍生类型", std::nullopt}},
       {err(kRequired, "衍生类型", "缺失衍生类型")}},
      {"kind not normalized", &kDerived, {{"衍生类型", "环比"}},
       {err(kEnum, "衍生类型", "衍生类型仅支持 同比环比/最近N/累计/期末值/业务限定")}},
      {"last value without mode", &kDerived, {{"计算逻辑", std::nullopt}},
       {err(kRequired, "计算逻辑", "缺失计算逻辑")}},
      {"cumulative", &kDerived, {{"衍生类型", "累计"}},
       {err(kRequired, "计算范围", "缺失计算范围"), err(kRequired, "基准日期", "缺失基准日期"),
        err(kRequired, "结束日期", "缺失结束日期")}},
      {"restriction blank", &kDerived, {{"衍生类型", "业务限定"}},
       {err(kRequired, "业务限定", "缺失业务限定")}},
  });
  // "[]" is well-formed JSON but not a filter, so the check goes beyond parsing.
  Issues issues = validate(rowOf(kDerived, {{"衍生类型", "业务限定"}, {"业务限定", "[]"}}));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Code, kFilter);
  EXPECT_THAT(issues[0].Message, ::testing::StartsWith("业务限定不是合法 WebFilterData: "));
}

TEST(ValidateRow, RecentWindow) {
  // A complete row of kind 最近N, kept local because no other test uses it. The last line of this
  // test confirms that it passes unchanged; otherwise the cases would report more than their
  // overrides cause.
  const Cells recent = {
      {"指标类型", "衍生指标"}, {"名称", "近7天销售额"}, {"业务口径", "近7天销售额"},
      {"指标主题ID", "p1"},     {"指标目录ID", "d1"},    {"衍生大类", "普通衍生"},
      {"衍生类型", "最近N"},    {"衍生自", "销售额"},    {"时间粒度", "日"},
      {"基准日期", "基于日期筛选: 结束日期"},            {"计算范围", "最近7天"},
      {"计算方式", "SUM"},
  };
  // The window can be given as a range text or as two offsets, and both offsets are needed: with
  // the start offset alone the range still counts as missing. The offsets 6 and 0 describe the
  // same seven days as 最近7天. 聚合方式 may stand in for a blank 计算方式.
  runCases({
      {"unrecognised range", &recent, {{"计算范围", "上个季度"}},
       {err(kValue, "计算范围", "计算范围需填写为最近N天/周/月/季度/年，例如 最近7天")}},
      {"offsets instead of a range", &recent,
       {{"计算范围", std::nullopt}, {kStartOffset, "6"}, {kEndOffset, "0"}}, {}},
      {"only the start offset", &recent, {{"计算范围", std::nullopt}, {kStartOffset, "6"}},
       {err(kRequired, "计算范围", "缺失计算范围")}},
      {"no method and no aggregation", &recent, {{"计算方式", std::nullopt}},
       {err(kRequired, "计算方式", "缺失计算方式")}},
      {"aggregation stands in for the method", &recent,
       {{"计算方式", std::nullopt}, {"聚合方式", "SUM"}}, {}},
      {"granularity and baseline", &recent, {{"时间粒度", std::nullopt}, {"基准日期", std::nullopt}},
       {err(kRequired, "时间粒度", "缺失时间粒度"), err(kRequired, "基准日期", "缺失基准日期")}},
  });
  EXPECT_THAT(validate(rowOf(recent)), IsEmpty());
}

TEST(ValidateRow, PeriodComparison) {
  // Complete for a day-on-day comparison that shows the increase, so 计算方式 is not needed until a
  // case switches to the growth rate.
  const Cells comparison = {
      {"指标类型", "衍生指标"}, {"名称", "销售额日环比"}, {"业务口径", "销售额日环比"},
      {"指标主题ID", "p1"},     {"指标目录ID", "d1"},     {"衍生大类", "普通衍生"},
      {"衍生类型", "同比环比"}, {"衍生自", "销售额"},     {"时间粒度", "日"},
      {"默认本期时间范围", "今天"}, {"对比方式", "同环比"}, {"对比类型", "日环比"},
      {"数值设置", "增长值"},
  };
  // Each choice brings in its own follow-up cell: the comparison mode asks for a type, an offset
  // or an earlier range, the period asks for an offset or an interval, and the value setting for a
  // method or a formula. Chinese words and upper-case constants are both understood. Unknown
  // words, including the lower-case "rate" and "offset", pass without asking for anything, so they
  // have to be normalised beforehand. A blank comparison mode still requires the comparison type,
  // reported last.
  runCases({
      {"all four basics missing", &comparison,
       {{"时间粒度", std::nullopt}, {"默认本期时间范围", std::nullopt}, {"数值设置", std::nullopt},
        {"对比方式", std::nullopt}, {"对比类型", std::nullopt}},
       {err(kRequired, "时间粒度", "缺失时间粒度"),
        err(kRequired, "默认本期时间范围", "缺失默认本期时间范围"),
        err(kRequired, "对比方式", "缺失对比方式"), err(kRequired, "数值设置", "缺失数值设置"),
        err(kRequired, "对比类型", "缺失对比类型")}},
      {"comparison type missing", &comparison, {{"对比类型", std::nullopt}},
       {err(kRequired, "对比类型", "缺失对比类型")}},
      {"custom offset", &comparison, {{"对比方式", "自定义偏移"}},
       {err(kRequired, "对比偏移", "缺失对比偏移")}},
      {"custom range", &comparison, {{"对比方式", "CUSTOM_TIME_RANGE"}},
       {err(kRequired, "上期时间范围", "缺失上期时间范围")}},
      {"other mode requires nothing", &comparison,
       {{"对比方式", "其他"}, {"对比类型", std::nullopt}}, {}},
      {"relative window", &comparison, {{"默认本期时间范围", "相对日期"}},
       {err(kRequired, "本期偏移", "缺失本期偏移")}},
      {"fixed window", &comparison, {{"默认本期时间范围", "固定区间"}},
       {err(kRequired, "本期区间", "缺失本期区间")}},
      {"rate needs a method", &comparison, {{"数值设置", "增长率"}},
       {err(kRequired, "计算方式", "缺失计算方式")}},
      {"custom formula", &comparison, {{"数值设置", "CUSTOM"}},
       {err(kRequired, "自定义公式", "缺失自定义公式")}},
      {"lower-case words require nothing", &comparison,
       {{"数值设置", "rate"}, {"默认本期时间范围", "offset"}}, {}},
  });
}

TEST(FormatIssues, NumbersByPositionAndSeparatesWithBlankLines) {
  EXPECT_EQ(formatIssues({}), "");
  // Messages are trimmed before they are joined.
  EXPECT_EQ(formatIssues({err(kRequired, "名称", "缺失名称"), review("责任人", "  确认责任人 "),
                          err(kEnum, "保存方式", "保存方式仅支持草稿/上线")}),
            "问题1：缺失名称\n\n问题2：确认责任人\n\n问题3：保存方式仅支持草稿/上线");
  // The blank message is left out but keeps its number, so the text starts at 问题2.
  EXPECT_EQ(formatIssues({err(kRequired, "a", " "), err(kRequired, "b", "缺失b")}), "问题2：缺失b");
}

TEST(AppendFormattedRowIssue, ContinuesTheNumbering) {
  RowMap row;
  appendFormattedRowIssue(row, "甲");
  EXPECT_EQ(row.get("问题说明"), "问题1：甲");
  // Holds two numbered findings and a trailing line feed. The line feed must be trimmed before the
  // blank line is added, or the gap would grow, and the next number must be 3.
  row.set("问题说明", "问题1：a\n\n问题2：b\n");
  appendFormattedRowIssue(row, "丙");
  EXPECT_EQ(row.get("问题说明"), "问题1：a\n\n问题2：b\n\n问题3：丙");
}

TEST(FormulaTokens, MetricNamesAndBareTokens) {
  // Names are trimmed, empty brackets are skipped, a repeated name is listed once, and the order
  // of first appearance is kept. A line break inside the brackets is part of the name.
  EXPECT_THAT(ExtractFormulaMetricNames("[ 销售额 ]/[订单数]+[销售额]*[ ] + [a\nb]"),
              ElementsAre("销售额", "订单数", "a\nb"));
  EXPECT_THAT(ExtractFormulaMetricNames("sales / orders"), IsEmpty());
  // Text in brackets is removed first, so x and y do not appear, while the w right after a bracket
  // does. "not" is a keyword, but and_c is a single token because the underscore belongs to it.
  // From 2e just the e remains, as a token cannot start with a digit. The result is sorted and
  // free of repeats.
  EXPECT_THAT(ExtractBareFormulaTokens("b + a*[x y] - and_c + not d + 2e + a + [z]w"),
              ElementsAre("a", "and_c", "b", "d", "e", "w"));
  EXPECT_THAT(ExtractBareFormulaTokens("[销售额]/[订单数]"), IsEmpty());
  EXPECT_THAT(ExtractBareFormulaTokens("Case When x Then TRUE Else false End"), ElementsAre("x"));
}

TEST(FormulaTokens, MappingsTakeTheFirstSeparatorOfTheList) {
  // Entries end at either semicolon, a line feed or a carriage return. The later "a = X2" replaces
  // "a=X". An entry without a target ("e ="), without a token ("=f") or without a separator is
  // dropped. "g:h=i" is split at the equals sign although the colon comes earlier, which gives the
  // token "g:h".
  const auto got =
      parseFormulaMetricMappings("a=X; b＝Y\nc:Z；d：W\r e = ;=f;a = X2;g:h=i;noseparator");
  const std::map<std::string, std::string> want = {
      {"a", "X2"}, {"b", "Y"}, {"c", "Z"}, {"d", "W"}, {"g:h", "i"}};
  EXPECT_EQ(got, want);
}

TEST(FormulaTokens, SeparatorIsTheEarliestOne) {
  // Position and length are in bytes, so the full-width ＝ and ： have length 3. In contrast to the
  // parser above, the earliest separator of any kind wins: "g:h=i" splits at position 1. An entry
  // without one gives -1.
  struct Case {
    std::string entry;
    std::ptrdiff_t pos;
    std::size_t len;
  } cases[] = {
      {"g:h=i", 1, 1}, {"ab＝c", 2, 3}, {"ab：c:d", 2, 3}, {"abc", -1, 0}, {"=x", 0, 1},
  };
  for (const auto& c : cases) {
    auto [pos, len] = mappingSeparator(c.entry);
    EXPECT_EQ(pos, c.pos) << c.entry;
    // The length has no meaning when no separator was found, so it is not compared then.
    if (c.pos >= 0) {
      EXPECT_EQ(len, c.len) << c.entry;
    }
  }
}

TEST(FormulaTokens, ExplicitMappingIgnoresCaseAndNeedsATarget) {
  // The token is trimmed and compared as a whole, ignoring case, so "representative" does not
  // match "repr". All given texts are searched, and an entry with nothing after the separator does
  // not count. Because the split is at the earliest separator, "g:h=i" maps "g" and not "g:h".
  struct Case {
    std::string token;
    std::vector<std::string_view> texts;
    bool want;
  } cases[] = {
      {" Repr ", {"repr = 复购人数"}, true},
      {"repr", {"REPR=x"}, true},
      {"repr", {"repr="}, false},
      {"repr", {"", "a=b；repr：buyer_id,CNT"}, true},
      {"g", {"g:h=i"}, true},
      {"g:h", {"g:h=i"}, false},
      {"repr", {"representative=x"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formulaTokenExplicitlyMapped(c.token, c.texts), c.want) << c.token;
  }
}

// Leaves ValueType at its default, which is of no concern to the heading tests that use this
// helper.
BizAttrConfig attrOf(std::string name, bool enabled, bool required) {
  BizAttrConfig a;
  a.Name = std::move(name);
  a.Enabled = enabled;
  a.Required = required;
  return a;
}

TEST(RequiredHeaders, AtomicCompositeAndAttributes) {
  // Just the first attribute is enabled, required and named. The others fail one condition each:
  // not required, disabled, or a blank name.
  const std::vector<BizAttrConfig> attrs = {attrOf(" 区域 ", true, true), attrOf("说明", true, false),
                                            attrOf("停用", false, true), attrOf(" ", true, true)};
  // The attribute's heading uses the trimmed name, 业务属性:区域, although the configuration has blanks
  // around it.
  const RequiredColumns atomic = {{"指标类型", true}, {"名称", true},   {"业务口径", true},
                                  {"责任人", true},   {"保存方式", true}, {"适用维度", true},
                                  {"业务属性:区域", true}};
  EXPECT_EQ(requiredHeaders(attrs, true, false), atomic);
  RequiredColumns composite = atomic;
  // Removed and not set to false: the map comparison would tell the two apart. With both kinds
  // present, 适用维度 and 计算公式 are both required.
  composite.erase("适用维度");
  composite["计算公式"] = true;
  EXPECT_EQ(requiredHeaders(attrs, false, true), composite);
  RequiredColumns both = atomic;
  both["计算公式"] = true;
  EXPECT_EQ(requiredHeaders(attrs, true, true), both);
}

TEST(RequiredHeaders, DerivedSheets) {
  // Here the optional columns are present with the value false, unlike on composite sheets, where
  // 适用维度 is missing from the map.
  const RequiredColumns base = {{"指标类型", true}, {"名称", true},       {"业务口径", true},
                                {"责任人", true},   {"保存方式", true},   {"适用维度", false},
                                {"数据集ID", false}, {"来源字段", false}, {"聚合方式", false},
                                {"衍生大类", true}};
  // Copies the base for each call, so the expectations do not influence one another.
  auto with = [&](std::initializer_list<const char*> extra) {
    RequiredColumns r = base;
    for (const char* col : extra) r[col] = true;
    return r;
  };
  // The sheet name selects the extra columns. This is the one derived sheet here that does not
  // require 衍生类型, in line with the row check for 组合衍生.
  EXPECT_EQ(requiredDerivedHeaders({}, "组合衍生模板"), with({"计算公式"}));
  EXPECT_EQ(requiredDerivedHeaders({}, "累计衍生模板"),
            with({"衍生类型", "计算范围", "基准日期", "结束日期"}));
  EXPECT_EQ(requiredDerivedHeaders({}, "最近N衍生模板"),
            with({"衍生类型", "时间粒度", "计算范围", "基准日期", "计算方式"}));
  EXPECT_EQ(requiredDerivedHeaders({}, "期末值衍生模板"), with({"衍生类型", "计算逻辑"}));
  EXPECT_EQ(requiredDerivedHeaders({}, "业务限定衍生模板"), with({"衍生类型", "业务限定"}));
  EXPECT_EQ(requiredDerivedHeaders({}, "同比环比衍生模板"),
            with({"衍生类型", "时间粒度", "默认本期时间范围", "对比方式", "对比类型", "数值设置"}));
}

TEST(RequiredBizAttrNames, EnabledRequiredNamedSortedAsConfigured) {
  const std::vector<BizAttrConfig> attrs = {attrOf("区域", true, true), attrOf(" 部门", true, true),
                                            attrOf("停用", false, true), attrOf("可选", true, false),
                                            attrOf("\u3000", true, true)};
  // Names come back as configured, and the leading blank makes " 部门" sort first; by trimmed names
  // 区域 would lead. The ideographic space counts as a blank name and is dropped.
  EXPECT_THAT(requiredBizAttrNames(attrs), ElementsAre(" 部门", "区域"));
  EXPECT_THAT(requiredBizAttrNames({}), IsEmpty());
}

TEST(OnlyNeedsReview, AllReviewOrNone) {
  // An empty list gives true as well, so the result does not say whether there is anything to
  // review.
  EXPECT_TRUE(onlyNeedsReview({}));
  EXPECT_TRUE(onlyNeedsReview({review("a", "x"), review("b", "y")}));
  EXPECT_FALSE(onlyNeedsReview({review("a", "x"), err(kRequired, "b", "y")}));
}

// Builds small batches of rows that start out as 可创建, so a change of status made by the batch
// check is visible.
class BatchDependencies : public ::testing::Test {
 protected:
  static RowMap derived(std::string name) {
    return rowOf(kDerived, {{"名称", std::move(name)}, {"行状态", "可创建"}});
  }
  // refs fills 引用指标, which maps bare or bracketed tokens to metric names. issueText is what
  // earlier checks have already written into the row.
  static RowMap composite(std::string formula, std::string refs = "",
                          std::string issueText = "") {
    return rowOf(kComposite, {{"计算公式", std::move(formula)},
                              {"引用指标", std::move(refs)},
                              {"行状态", "可创建"},
                              {"问题说明", std::move(issueText)}});
  }
  // Several names are joined by 、 in the order in which the formula leads to them.
  static std::string finding(std::string names) {
    return "复合指标计算公式不能引用衍生指标：" + names +
           "；请改为引用原子/复合指标，或在语义适用时改建组合衍生指标";
  }
};

TEST_F(BatchDependencies, MarksCompositesThatReferToDerivedMetricsOfTheBatch) {
  std::vector<RowMap> rows = {
      derived("近7天销售额"),
      derived("累计销售额"),
      composite("[近7天销售额]/[订单数]", "", "问题1：缺失责任人"),
      composite("[s]/[o]", "s=累计销售额; o=订单数"),
      // A bare token mapped to a derived metric is caught too.
      composite("S / o", "s=近7天销售额; o=订单数"),
      // Order of first appearance in the formula, each name once.
      composite("x + [累计销售额] + [近7天销售额] + x", "x=近7天销售额"),
      composite("[销售额]/[订单数]"),
      // A bare token mapped as a dataset field is not a metric reference.
      composite("近7天销售额 + amount"),
  };
  // The helper has no parameter for this column, so it is set afterwards; the row meant is the
  // last one in the list.
  rows.back().set("公式字段映射", "amount=amount,SUM");
  // Counts the marked rows, here the ones at index 2 to 5.
  EXPECT_EQ(validateCompositeBatchDependencies(rows), 4);

  EXPECT_EQ(rows[2].get("行状态"), "错误");
  // The new finding continues the numbering and does not overwrite the earlier text.
  EXPECT_EQ(rows[2].get("问题说明"), "问题1：缺失责任人\n\n问题2：" + finding("近7天销售额"));
  EXPECT_EQ(rows[3].get("问题说明"), "问题1：" + finding("累计销售额"));
  EXPECT_EQ(rows[4].get("问题说明"), "问题1：" + finding("近7天销售额"));
  // x comes first in the formula and stands for 近7天销售额, so that name leads; its later appearance
  // in brackets and the second x add nothing.
  EXPECT_EQ(rows[5].get("问题说明"), "问题1：" + finding("近7天销售额、累计销售额"));
  // The derived rows themselves, the composite built from other metrics and the one with a field
  // mapping keep both status and text.
  for (std::size_t i : {0u, 1u, 6u, 7u}) {
    EXPECT_EQ(rows[i].get("行状态"), "可创建") << i;
    EXPECT_EQ(rows[i].get("问题说明"), "") << i;
  }
}

TEST_F(BatchDependencies, NothingWithoutDerivedRows) {
  // An atomic row with the same name as the derived one above: what counts is the type of the row,
  // not how its name reads.
  std::vector<RowMap> rows = {rowOf(kAtomic, {{"名称", "近7天销售额"}}),
                              composite("[近7天销售额]/[订单数]")};
  EXPECT_EQ(validateCompositeBatchDependencies(rows), 0);
  EXPECT_EQ(rows[1].get("行状态"), "可创建");
}

}  // namespace
}  // namespace zururirodo::metrictemplate
