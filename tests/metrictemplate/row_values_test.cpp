/*
 * Checks how the raw text cells of one metric template row become canonical values. The first
 * tests cover string parsers and word normalizers, which depend only on their input. The middle
 * ones cover steps that edit a RowMap in place, append "column=value" notes for values they
 * assume, append issues for what a person must settle, and in some cases add to the caller's
 * filled count. The last ones run normalizeRowValues over whole rows, where the order of those
 * steps shows in the notes. Most tests are tables that stream the input or case name into each
 * check, so a failure names its case and the rest still run.
 */
#include "metrictemplate/internal/row_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "metrictemplate/internal/words.h"
#include "metrictemplate/row_literal.h"

namespace zururirodo::metrictemplate {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using zrtest::cellsOf;
using zrtest::rowOf;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

// Fixes the code and the "review" level, so a case gives only column and message. A missing
// required attribute carries another code and the level "error", so FillBizAttrDefaults spells
// that issue out itself.
validationIssue reviewIssue(std::string column, std::string message) {
  return {"TEMPLATE_NEEDS_REVIEW", std::move(column), "review", std::move(message)};
}

// ---------------------------------------------------------------- shared parsers

TEST(SplitList, CutsAtEverySeparator) {
  struct Case {
    std::string_view in;
    Strings want;
  } cases[] = {
      {"日期,门店", {"日期", "门店"}},
      {" 财务 > 收入、成本 ", {"财务", "收入", "成本"}},
      {"a/b\\c›d，e", {"a", "b", "c", "d", "e"}},
      {",, a ,,", {"a"}},
      {"a;b", {"a;b"}},  // ; is no list separator
      {"", {}},
      {" \u3000 ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitList(c.in), c.want) << c.in;
}

TEST(ParseBoolLike, Words) {
  // An empty optional means "not a yes/no word" and must stay distinct from false. The whole
  // trimmed word has to match: 是 is true, but 是的 is unknown.
  struct Case {
    std::string_view in;
    std::optional<bool> want;
  } cases[] = {
      {"1", true},  {" YES ", true},  {"y", true},   {"True", true},   {"是", true},
      {"0", false}, {"no", false},    {"N", false},  {"FALSE", false}, {"否", false},
      {"", {}},     {"2", {}},        {"是的", {}},  {"on", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseBoolLike(c.in), c.want) << c.in;
}

TEST(ParseIntLike, DecimalWithOptionalSign) {
  // The full int64 range is accepted, and one past the maximum gives an empty optional instead of
  // wrapping or clamping. "+-5" is listed because a parser that strips the plus and hands "-5" on
  // would wrongly accept it.
  struct Case {
    std::string_view in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"7", 7},
      {" -3 ", -3},
      {"+5", 5},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"+-5", {}},
      {"--5", {}},
      {"1.0", {}},
      {"1 0", {}},
      {"1e3", {}},
      {"0x10", {}},
      {"７", {}},  // full-width digits are not decimal digits here
  };
  for (const auto& c : cases) EXPECT_EQ(parseIntLike(c.in), c.want) << c.in;
}

// ---------------------------------------------------------------- words

TEST(NormalizeMetricType, Words) {
  // An unknown word comes back trimmed, not blanked, so what the user typed survives: " 派生 "
  // becomes "派生".
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"atom", "原子指标"},      {" Atomic ", "原子指标"}, {"原子", "原子指标"},
      {"COMPOSITE", "复合指标"}, {"复合", "复合指标"},     {"复合指标", "复合指标"},
      {"Derived", "衍生指标"},   {"衍生", "衍生指标"},     {" 派生 ", "派生"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeMetricType(c.in), c.want) << c.in;
}

TEST(NormalizeSourceField, TakesPlainNameInLastBrackets) {
  // The bracket content replaces the cell only when it is a single plain name; an expression, a
  // list or an empty pair leaves the whole text as it was. "x)(" has its last closing bracket
  // before the opening one, so the positions must be checked before a substring is cut.
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"销售额(amount)", "amount"},
      {"SUM( amount )", "amount"},
      {"f(a)(b)", "b"},
      {"sum(a+b)", "sum(a+b)"},
      {"x(a b)", "x(a b)"},
      {"x(a，b)", "x(a，b)"},
      {"x()", "x()"},
      {"x)(", "x)("},
      {"  amount ", "amount"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeSourceField(c.in), c.want) << c.in;
}

TEST(NormalizeAggrType, WordsThenContainment) {
  // An exact word match comes first, then a search for known words inside the text, which is how
  // 按月求平均 reaches AVG. The order of the containment tests decides mixed input: 计数去重 must end as
  // CNT_DISTINCT, not as a plain count. Text that matches nothing is returned trimmed.
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"求和", "SUM"},
      {"sum", "SUM"},
      {"Count Distinct", "CNT_DISTINCT"},
      {"distinct_count", "CNT_DISTINCT"},
      {"去重数", "CNT_DISTINCT"},
      {"count", "CNT"},
      {"COUNT(DISTINCT x)", "CNT"},  // no exact key, no COUNT_DISTINCT inside
      {"按月求平均", "AVG"},
      {"平均值", "AVG"},
      {"最大值", "MAX"},
      {"min", "MIN"},
      {"不处理", "NUL"},
      {"none", "NUL"},
      {"sum_distinct", "SUM"},  // SUM is tested first
      {"计数去重", "CNT_DISTINCT"},
      {" median ", "median"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeAggrType(c.in), c.want) << c.in;
}

TEST(NormalizePublish, WordsAndDefault) {
  // A note is written only when the cell was blank and the draft value had to be assumed.
  // Translating a typed word, such as 发布 to 上线, is silent.
  struct Case {
    std::string_view in, want;
    Strings notes;
  } cases[] = {
      {"", "草稿", {"保存方式=草稿"}},
      {"  ", "草稿", {"保存方式=草稿"}},
      {"草稿", "草稿", {}},
      {"保存草稿", "草稿", {}},
      {"FALSE", "草稿", {}},
      {"发布", "上线", {}},
      {"Online", "上线", {}},
      {"保存并上线", "上线", {}},
      {" 保存 ", "保存", {}},
  };
  for (const auto& c : cases) {
    Notes notes;
    EXPECT_EQ(normalizePublish(c.in, notes), c.want) << c.in;
    EXPECT_EQ(notes, c.notes) << c.in;
  }
}

// ---------------------------------------------------------------- metric type inference

TEST(InferMetricType, FromRowFeatures) {
  // Dataset and source field suggest an atomic metric but give way to a formula or referenced
  // metrics, since 引用指标 with 来源字段 still yields composite. Aggregation or a field expression beside
  // composite features is a real conflict: the type stays blank and one review issue is raised. A
  // row with no features gets neither type nor issue.
  struct Case {
    zrtest::Cells cells;
    std::string_view type;
    Strings notes;
    size_t issues;
  } cases[] = {
      {{{"数据集", "订单表"}, {"来源字段", "amount"}}, "原子指标", {"指标类型=原子指标"}, 0},
      {{{"数据集ID", "ds_1"}}, "原子指标", {"指标类型=原子指标"}, 0},
      {{{"计算公式", "[a]/[b]"}}, "复合指标", {"指标类型=复合指标"}, 0},
      {{{"引用指标", "a=甲"}, {"来源字段", "amount"}}, "复合指标", {"指标类型=复合指标"}, 0},
      {{{"聚合方式", "SUM"}, {"计算公式", "a/b"}}, "", {}, 1},
      {{{"字段表达式", "sum(x)"}, {"引用指标", "a=甲"}}, "", {}, 1},
      {{{"名称", "销售额"}}, "", {}, 0},
  };
  for (const auto& c : cases) {
    RowMap row = rowOf(c.cells);
    Notes notes;
    Issues issues;
    inferMetricType(row, notes, issues);
    EXPECT_EQ(row.get("指标类型"), c.type);
    EXPECT_EQ(notes, c.notes);
    // ASSERT, not EXPECT: it leaves the test on a wrong count, so issues[0] below is not read from
    // an empty list.
    ASSERT_EQ(issues.size(), c.issues);
    if (c.issues == 1) {
      EXPECT_EQ(issues[0], reviewIssue("指标类型", "同时包含原子指标和复合指标特征，需明确指标类型"));
    }
  }
}

// ---------------------------------------------------------------- ID resolution

TEST(NormalizePathKey, SameKeyForEverySpelling) {
  EXPECT_EQ(normalizePathKey("财务 > 收入、成本"), "财务/收入/成本");
  EXPECT_EQ(normalizePathKey("财务/收入/成本"), "财务/收入/成本");
  EXPECT_EQ(normalizePathKey("财务 › 收入"), normalizePathKey("财务/收入"));
  EXPECT_EQ(normalizePathKey("Finance_Dept \\ (Q1)"), "financedept/q1");
  EXPECT_EQ(normalizePathKey(""), "");

  // The key is the trimmed project ID, a bar, and the path key. A blank path keeps the bar, and
  // "p_1|" is the key of the project's root directory. Without a project ID the key is empty,
  // because a path alone does not identify a directory.
  EXPECT_EQ(parentDirResolverKey(" p_1 ", " 财务 > 收入 "), "p_1|财务/收入");
  EXPECT_EQ(parentDirResolverKey("p_1", "  "), "p_1|");
  EXPECT_EQ(parentDirResolverKey(" ", "财务"), "");
}

TEST(LookupResolver, TrimmedKeyThenComparisonKey) {
  // " 零售 主题 " matches the first entry once trimmed, so the looser key is not used. "零售_主题" has no
  // such entry and only matches after reduction to "零售主题". Found can be true with an empty ID: the
  // entry then carries a message, so callers must check the ID before using it.
  std::optional<ResolverMap> map = ResolverMap{
      {"零售 主题", {"p_exact", ""}},
      {"零售主题", {"p_key", ""}},
      {"salesproject", {"", "找到多个候选"}},
  };
  struct Case {
    std::string_view key;
    std::string id, message;
    bool found;
  } cases[] = {
      {" 零售 主题 ", "p_exact", "", true},
      {"零售_主题", "p_key", "", true},
      {"Sales-Project", "", "找到多个候选", true},
      {"其他", "", "", false},
  };
  for (const auto& c : cases) {
    ResolverLookup got = lookupResolver(map, c.key);
    EXPECT_EQ(got.ID, c.id) << c.key;
    EXPECT_EQ(got.Message, c.message) << c.key;
    EXPECT_EQ(got.Found, c.found) << c.key;
  }
  // An absent map and an empty one both report not found.
  EXPECT_FALSE(lookupResolver(std::nullopt, "零售主题").Found);
  EXPECT_FALSE(lookupResolver(ResolverMap{}, "零售主题").Found);
}

// Lookup tables shared by the applyResolvedIDs tests. An entry holds either an ID or a message
// saying why there is none. Directory keys have the form that parentDirResolverKey builds.
struct Resolvers {
  std::optional<ResolverMap> projects = ResolverMap{
      {"零售", {"p_1", ""}},
      {"电商", {"", "找到 2 个同名指标主题"}},
  };
  std::optional<ResolverMap> directories = ResolverMap{
      {"p_1|财务/收入", {"d_1", ""}},
      {"p_1|", {"d_root", ""}},
      {"p_2|财务", {"", "未找到目录"}},
  };
  std::optional<ResolverMap> datasets = ResolverMap{{"订单表", {"ds_1", ""}}};
};

TEST(ApplyResolvedIDs, ProjectThenDirectoryUnderItThenDataset) {
  Resolvers r;
  // The steps depend on each other: 零售 resolves to p_1, and only then can "p_1|财务/收入" be formed
  // and looked up to give d_1. Notes follow the same order.
  RowMap row = rowOf({{"指标主题名称", "零售"}, {"保存至", "财务 › 收入"}, {"数据集", "订单表"}});
  Notes notes;
  Issues issues;
  int filled = 0;
  applyResolvedIDs(row, r.projects, r.directories, r.datasets, notes, issues, filled);
  EXPECT_EQ(row.get("指标主题ID"), "p_1");
  EXPECT_EQ(row.get("指标目录ID"), "d_1");
  EXPECT_EQ(row.get("数据集ID"), "ds_1");
  EXPECT_THAT(notes, ElementsAre("指标主题ID=p_1（由指标主题名称解析）", "指标目录ID=d_1（由保存至解析）",
                                 "数据集ID=ds_1（由数据集解析）"));
  EXPECT_THAT(issues, IsEmpty());
  EXPECT_EQ(filled, 3);
}

TEST(ApplyResolvedIDs, Cases) {
  struct Case {
    std::string name;
    zrtest::Cells cells;
    std::map<std::string, std::string> want;
    Strings notes;
    Issues issues;
    int filled;
  } cases[] = {
      {"root directory when 保存至 is blank",
       {{"指标主题ID", "p_1"}},
       {{"指标主题ID", "p_1"}, {"指标目录ID", "d_root"}},
       {"指标目录ID=d_root（主题根目录）"},
       {},
       1},
      {"unresolved project: no directory lookup",
       {{"指标主题名称", "电商"}, {"保存至", "财务"}},
       {{"指标主题名称", "电商"}, {"保存至", "财务"}},
       {},
       {reviewIssue("指标主题ID", "找到 2 个同名指标主题")},
       0},
      {"message-only directory",
       {{"指标主题ID", "p_2"}, {"保存至", "财务"}},
       {{"指标主题ID", "p_2"}, {"保存至", "财务"}},
       {},
       {reviewIssue("指标目录ID", "未找到目录")},
       0},
      {"filled IDs are kept",
       {{"指标主题ID", "p_x"}, {"指标主题名称", "零售"}, {"指标目录ID", "d_x"}, {"数据集ID", "ds_x"}, {"数据集", "订单表"}},
       {{"指标主题ID", "p_x"}, {"指标主题名称", "零售"}, {"指标目录ID", "d_x"}, {"数据集ID", "ds_x"}, {"数据集", "订单表"}},
       {},
       {},
       0},
      {"unknown names stay",
       {{"指标主题名称", "未知"}, {"数据集", "未知表"}},
       {{"指标主题名称", "未知"}, {"数据集", "未知表"}},
       {},
       {},
       0},
  };
  Resolvers r;
  for (const auto& c : cases) {
    RowMap row = rowOf(c.cells);
    Notes notes;
    Issues issues;
    int filled = 0;
    applyResolvedIDs(row, r.projects, r.directories, r.datasets, notes, issues, filled);
    // The whole row is compared, so a cell written by mistake fails the case as well as a missing
    // one.
    EXPECT_EQ(cellsOf(row), c.want) << c.name;
    EXPECT_EQ(notes, c.notes) << c.name;
    EXPECT_EQ(issues, c.issues) << c.name;
    EXPECT_EQ(filled, c.filled) << c.name;
  }
  // Absent maps: nothing is resolved.
  RowMap row = rowOf({{"指标主题名称", "零售"}});
  Notes notes;
  Issues issues;
  int filled = 0;
  applyResolvedIDs(row, std::nullopt, std::nullopt, std::nullopt, notes, issues, filled);
  EXPECT_EQ(row.get("指标主题ID"), "");
  EXPECT_EQ(filled, 0);
}

// ---------------------------------------------------------------- owner and attributes

TEST(FillOwnerDefault, BlankOwnerIsAssumedAndFlagged) {
  RowMap row;
  Notes notes;
  Issues issues;
  int filled = 0;
  fillOwnerDefault(row, notes, issues, filled);
  EXPECT_EQ(row.get("责任人"), "当前登录用户");
  EXPECT_THAT(notes, ElementsAre("责任人=当前登录用户"));
  EXPECT_THAT(issues, ElementsAre(reviewIssue("责任人", "责任人未填写，需确认；创建计划默认使用当前登录用户")));
  EXPECT_EQ(filled, 1);

  // The filled count is carried over from the first half, so its staying at 1 shows that a given
  // owner adds nothing.
  RowMap given = rowOf({{"责任人", "张三"}});
  Notes none;
  fillOwnerDefault(given, none, issues, filled);
  EXPECT_EQ(given.get("责任人"), "张三");
  EXPECT_THAT(none, IsEmpty());
  EXPECT_EQ(filled, 1);
}

// The defaults describe an enabled attribute with neither default value nor options; nullptr
// becomes JSON null.
BizAttrConfig attr(std::string name, bool required, json defaultValue = nullptr,
                   json options = nullptr, bool enabled = true) {
  BizAttrConfig a;
  a.Name = std::move(name);
  a.Required = required;
  a.Enabled = enabled;
  a.DefaultValue = std::move(defaultValue);
  a.OptionValue = std::move(options);
  return a;
}

TEST(FillBizAttrDefaults, DefaultsOrRequiresEachRequiredAttribute) {
  // Outcomes in order: 区域 takes its default under the trimmed name; 渠道 takes its only option; 等级
  // has two options and no default, so it is reported, not guessed; 备注 is optional; 停用 is
  // disabled; the blank name is skipped; 部门 keeps the value already in the row. Two cells are
  // filled.
  std::vector<BizAttrConfig> attrs = {
      attr(" 区域 ", true, "华东"),
      attr("渠道", true, nullptr, json::array({"线上"})),
      attr("等级", true, nullptr, json::array({"A", "B"})),
      attr("备注", false, "默认备注"),
      attr("停用", true, nullptr, nullptr, false),
      attr("  ", true, "x"),
      attr("部门", true, "财务"),
  };
  RowMap row = rowOf({{"业务属性:部门", "研发"}});
  Notes notes;
  Issues issues;
  int filled = 0;
  fillBizAttrDefaults(row, attrs, notes, issues, filled);
  EXPECT_THAT(cellsOf(row), ElementsAre(Pair("业务属性:区域", "华东"), Pair("业务属性:渠道", "线上"),
                                        Pair("业务属性:部门", "研发")));
  EXPECT_THAT(notes, ElementsAre("业务属性:区域=华东", "业务属性:渠道=线上"));
  EXPECT_THAT(issues, ElementsAre(validationIssue{"TEMPLATE_REQUIRED_VALUE", "业务属性:等级", "error",
                                                  "缺失必填业务属性:等级"}));
  EXPECT_EQ(filled, 2);
}

TEST(StringifyAttrValue, Forms) {
  // Arrays are flattened and joined with commas, leaving out null and blank items. An object gives
  // its label or id when it has one, and otherwise its compact JSON text. Doubles are not written
  // as nlohmann's dump would write them: 1000000.0 gives "1e+06", not "1000000.0".
  struct Case {
    json in;
    std::string want;
  } cases[] = {
      {nullptr, ""},
      {" 华东 ", "华东"},
      {json::array({"a", " b ", ""}), "a,b"},
      {json::array({1, nullptr, true, json::array({"x", "y"})}), "1,true,x,y"},
      {json{{"label", "标签"}, {"value", ""}, {"id", 7}}, "标签"},
      {json{{"id", 7}}, "7"},
      {json{{"code", "c1"}, {"k", 2}}, R"({"code":"c1","k":2})"},
      {json::object(), "{}"},
      {3, "3"},
      {1.5, "1.5"},
      {1000000.0, "1e+06"},
      {false, "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(stringifyAttrValue(c.in), c.want) << c.in.dump();
}

TEST(AttrOptionsAndDefault, OnlyOptionIsTheDefault) {
  // A single value counts as a list of one, and blank options are dropped, so they cannot hide
  // that only one real choice exists.
  EXPECT_EQ(attrOptions(json::array({"a", "", json{{"value", "b"}}})), (Strings{"a", "b"}));
  EXPECT_EQ(attrOptions("x"), (Strings{"x"}));
  EXPECT_EQ(attrOptions(nullptr), Strings{});
  EXPECT_EQ(attrOptions(" "), Strings{});

  // A non-blank default wins over the options. A blank one falls back to the option list, but only
  // if it has exactly one entry; with two the result is empty.
  EXPECT_EQ(attrDefault(attr("a", true, "d", json::array({"o"}))), "d");
  EXPECT_EQ(attrDefault(attr("a", true, " ", json::array({"o"}))), "o");
  EXPECT_EQ(attrDefault(attr("a", true, nullptr, json::array({"o", "p"}))), "");
  EXPECT_EQ(attrDefault(attr("a", true, nullptr, json::array({json{{"label", "唯一"}}}))), "唯一");
}

// ---------------------------------------------------------------- value stage

struct StageResult {
  std::map<std::string, std::string> cells;
  Notes notes;
  Issues issues;
};

// Runs only normalizeRowValues. ID lookup, owner and attribute defaults are separate calls, which
// is why a row without an owner yields no note or issue about it here.
StageResult runStage(zrtest::Cells cells) {
  StageResult r;
  RowMap row = rowOf(cells);
  normalizeRowValues(row, r.notes, r.issues);
  r.cells = cellsOf(row);
  return r;
}

TEST(NormalizeRowValues, AtomicRow) {
  StageResult r = runStage({{"名称", "销售额"}, {"数据集", "订单表"}, {"来源字段", "金额(amount)"},
                            {"聚合方式", "求和"}, {"保存方式", "发布"}});
  // Cells are listed in std::map order, by the bytes of the key, not in input order.
  EXPECT_THAT(r.cells, ElementsAre(Pair("保存方式", "上线"), Pair("名称", "销售额"), Pair("指标类型", "原子指标"),
                                   Pair("数据集", "订单表"), Pair("来源字段", "amount"), Pair("聚合方式", "SUM")));
  // Only the inferred type is noted. Rewriting typed cells (金额(amount) to amount, 求和 to SUM, 发布 to
  // 上线) leaves no note.
  EXPECT_THAT(r.notes, ElementsAre("指标类型=原子指标"));
  EXPECT_THAT(r.issues, IsEmpty());
}

TEST(NormalizeRowValues, CompositeDefaults) {
  // A composite row reuses its dataset and source field cells to fill the blank formula columns.
  // These copies are not noted; the two assumed defaults are.
  StageResult r = runStage({{"指标类型", "composite"}, {"计算公式", "a/b"}, {"数据集ID", " ds_1 "},
                            {"数据集", "订单表"}, {"来源字段", "amount"}});
  EXPECT_EQ(r.cells["指标类型"], "复合指标");
  EXPECT_EQ(r.cells["公式来源数据集ID"], "ds_1");
  EXPECT_EQ(r.cells["公式来源数据集"], "订单表");
  EXPECT_EQ(r.cells["公式字段映射"], "amount");
  EXPECT_EQ(r.cells["沿用表达式中指标的共用维度"], "是");
  EXPECT_THAT(r.notes, ElementsAre("保存方式=草稿", "沿用表达式中指标的共用维度=是"));

  // Filled cells win: 来源字段 must not replace the existing mapping, nor the default 是 the explicit
  // 否.
  StageResult kept = runStage({{"指标类型", "复合指标"}, {"公式字段映射", "a=x,SUM"}, {"来源字段", "y"},
                               {"沿用表达式中指标的共用维度", "否"}});
  EXPECT_EQ(kept.cells["公式字段映射"], "a=x,SUM");
  EXPECT_EQ(kept.cells["沿用表达式中指标的共用维度"], "否");
  EXPECT_THAT(kept.notes, ElementsAre("保存方式=草稿"));
}

TEST(NormalizeRowValues, AmbiguousTypeStaysBlankWithReview) {
  StageResult r = runStage({{"聚合方式", "SUM"}, {"计算公式", "a/b"}});
  // Uses count because operator[] would insert a blank cell and hide whether the key was there.
  EXPECT_EQ(r.cells.count("指标类型"), 0u);
  EXPECT_EQ(r.cells.count("沿用表达式中指标的共用维度"), 0u);  // not composite
  EXPECT_THAT(r.issues, ElementsAre(reviewIssue("指标类型", "同时包含原子指标和复合指标特征，需明确指标类型")));
}

TEST(NormalizeRowValues, DerivedRowGetsDefaultsAndConfiguration) {
  // The cells end up with display words while the JSON holds codes: RECENT_X becomes 最近N in its
  // cell and stays RECENT_X in the configuration. 近30天 becomes the offset pair [29,0], since day 0
  // is included and 29 + 1 = 30. The missing baseline, aggregation and granularity are filled
  // before the JSON is built from them, so their notes come first.
  StageResult r = runStage({{"指标类型", "衍生"}, {"衍生大类", "普通"}, {"衍生类型", "RECENT_X"},
                            {"计算范围", "近30天"}, {"保存方式", "草稿"}});
  EXPECT_EQ(r.cells["衍生大类"], "普通衍生");
  EXPECT_EQ(r.cells["衍生类型"], "最近N");
  EXPECT_EQ(r.cells["衍生配置JSON"],
            R"({"advType":"RECENT_X","advValue":{"advType":"RECENT_X","aggrType":"SUM","baseline":"DATE_RANGE_PARAM_RIGHT","baselineOffset":[29,0],"granularity":"DAY"},"deriveType":"ORDINARY"})");
  EXPECT_THAT(r.notes, ElementsAre("基准日期=基于日期筛选: 结束日期", "计算方式=SUM", "时间粒度=日",
                                   "衍生配置JSON=根据衍生配置自动生成"));
}

TEST(NormalizeRowValues, CustomerConfigurationIsKept) {
  // A supplied configuration is kept byte for byte, including the space after its comma, even
  // though 计算公式 holds a different formula. No generation note is written.
  StageResult r = runStage({{"指标类型", "衍生指标"}, {"衍生大类", "组合衍生"}, {"计算公式", "[a]+[b]"},
                            {"衍生配置JSON", R"({"deriveType":"COMPOSITE", "formula":"x"})"}});
  EXPECT_EQ(r.cells["衍生配置JSON"], R"({"deriveType":"COMPOSITE", "formula":"x"})");
  EXPECT_THAT(r.notes, ElementsAre("保存方式=草稿"));
}

}  // namespace
}  // namespace zururirodo::metrictemplate
