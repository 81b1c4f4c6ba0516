/*
 * Pins the column contracts of the atomic and composite metric templates to literal values: column
 * names and order, examples, required marks, enums and source references. The tests start at the
 * type argument, go on to the layouts it selects and to single columns, and end with the JSON text
 * of columns and contract sources and the header comments. One helper turns ordered JSON into
 * compact text so that key order can be compared as a string, the other finds a column by name in
 * a layout. The tests share no state and can run in any order. Expected values are spelled out
 * rather than derived, so a changed contract must be changed here too.
 */
#include "metrictemplate/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "jsonx/jsonx.h"

namespace zururirodo::metrictemplate {
namespace {

using ::testing::ElementsAre;

// Takes ordered_json because the plain json type sorts its keys, which would hide the order
// compared here. A failed write is recorded without ending the test, since a fatal assertion
// cannot be used in a function that returns a value.
std::string compactJSON(const nlohmann::ordered_json& j) {
  auto text = jsonx::write(j, false);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// The result points into layout.Columns, so the layout must outlive it: keep the layout in a named
// variable and never pass a temporary. A name that is absent gives nullptr, which the callers
// below mostly dereference unchecked, so ask only for columns the layout has.
const ColumnSchema* findColumn(const TemplateLayout& layout, std::string_view name) {
  for (const auto& c : layout.Columns) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

TEST(NormalizeTemplateTypes, TrimsLowerCasesAndExpandsAll) {
  using V = std::vector<std::string>;
  struct Case {
    std::string in;
    V want;
  } cases[] = {
      {"", {"atomic", "composite"}},
      {"all", {"atomic", "composite"}},
      {"  ALL\t", {"atomic", "composite"}},
      {"\u3000All\u00a0", {"atomic", "composite"}},
      {"Atomic", {"atomic"}},
      {" COMPOSITE ", {"composite"}},
  };
  for (const auto& c : cases) {
    auto got = normalizeTemplateTypes(c.in);
    // Fatal on purpose, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// The message quotes the argument as it was passed, before trimming: " atomic,composite" keeps its
// leading blank. A newline is shown as the two characters \n while Chinese text stays readable.
// The second case also shows that a comma-separated list is not taken as two types.
TEST(NormalizeTemplateTypes, UnknownTypeQuotesTheArgument) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"derived", "template type 仅支持 atomic、composite 或 all，收到 \"derived\""},
      {" atomic,composite", "template type 仅支持 atomic、composite 或 all，收到 \" atomic,composite\""},
      {"原子\n", "template type 仅支持 atomic、composite 或 all，收到 \"原子\\n\""},
  };
  for (const auto& c : cases) {
    auto got = normalizeTemplateTypes(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().message(), c.want);
  }
  // Schema hands the same message on unchanged.
  auto schema = Schema("derived");
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().message(), "template type 仅支持 atomic、composite 或 all，收到 \"derived\"");
}

TEST(Schema, LayoutsPerRequestedType) {
  auto all = Schema("");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->SchemaVersion, "1.1");
  ASSERT_EQ(all->Templates.size(), 2u);
  EXPECT_EQ(all->Templates[0].Type, "atomic");
  EXPECT_EQ(all->Templates[0].Sheet, "原子指标模板");
  EXPECT_EQ(all->Templates[1].Type, "composite");
  EXPECT_EQ(all->Templates[1].Sheet, "复合指标模板");

  // A single type gives a single layout, and Type holds the normalized spelling, not the "Atomic"
  // that was passed.
  auto one = Schema("Atomic");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->Templates.size(), 1u);
  EXPECT_EQ(one->Templates[0].Type, "atomic");
}

TEST(Schema, EachLayoutHasItsNineteenColumnsOnce) {
  auto schema = Schema("all");
  ASSERT_TRUE(schema);
  const std::vector<std::string> atomic = {
      "指标类型", "名称", "英文名称", "业务口径", "指标主题ID", "指标主题名称", "指标目录ID",
      "保存至", "数据集ID", "数据集", "来源字段", "聚合方式", "字段表达式", "筛选", "适用维度",
      "时间维度", "数据格式", "责任人", "保存方式"};
  const std::vector<std::string> composite = {
      "指标类型", "名称", "英文名称", "业务口径", "指标主题ID", "指标主题名称", "指标目录ID",
      "保存至", "计算公式", "引用指标", "公式来源数据集ID", "公式来源数据集", "公式字段映射",
      "沿用表达式中指标的共用维度", "适用维度", "时间维度", "数据格式", "责任人", "保存方式"};
  // The pairs hold copies of the layouts and name lists, and the braced list lives until the loop
  // ends, so the references bound here stay valid.
  for (const auto& [layout, want] :
       {std::pair{schema->Templates[0], atomic}, std::pair{schema->Templates[1], composite}}) {
    std::vector<std::string> names;
    for (const auto& c : layout.Columns) names.push_back(c.Name);
    EXPECT_EQ(names, want) << layout.Type;
    // A set drops repeats, so 19 entries mean that no name occurs twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 19u);
    for (const auto& c : layout.Columns) {
      // Review columns are not part of a layout, so no layout name may be taken for one.
      EXPECT_FALSE(isReviewColumn(c.Name));
      EXPECT_EQ(c.Type, "string");
      EXPECT_FALSE(c.SourceRefs.empty()) << c.Name;
    }
  }
}

TEST(Schema, ExampleRowsOfBothTemplates) {
  const std::string filter =
      R"({"type":"condition","not":false,"value":{"fdId":"fd_region","filterType":"IN","filterValue":["华东"]}})";
  // The examples are collected in column order, so each position below belongs to the column at
  // the same position in the name lists of the previous test. Where an ID and a name describe the
  // same thing, the example row fills only the ID: 指标主题ID has project_xxx and 指标主题名称 stays empty.
  // Likewise SUM is given and 字段表达式 is empty.
  std::vector<std::string> atomic, composite;
  for (const auto& c : templateLayout("atomic").Columns) atomic.push_back(c.Example);
  for (const auto& c : templateLayout("composite").Columns) composite.push_back(c.Example);
  EXPECT_THAT(atomic, ElementsAre("原子指标", "示例销售额", "example_sales", "统计示例订单的销售金额",
                                  "project_xxx", "", "dir_xxx", "", "ds_xxx", "", "销售金额", "SUM",
                                  "", filter, "日期,门店", "日期", "数值", "当前登录用户", "草稿"));
  EXPECT_THAT(composite,
              ElementsAre("复合指标", "示例客单价", "example_unit_price", "示例销售额除以示例订单数",
                          "project_xxx", "", "dir_xxx", "", "sales / orders",
                          "sales=示例销售额; orders=示例订单数", "", "", "", "是", "日期,门店",
                          "日期", "数值", "当前登录用户", "草稿"));
  // Atomic examples are never used for other types, composite ones only for composite.
  EXPECT_EQ(exampleValue("composite", "数据集ID"), "");
  EXPECT_EQ(exampleValue("atomic", "计算公式"), "");
  // "derived" is refused as a template type, yet exampleValue accepts it: the type column has no
  // example for it, while 名称 still gives the text of the atomic row.
  EXPECT_EQ(exampleValue("derived", "指标类型"), "");
  EXPECT_EQ(exampleValue("derived", "名称"), "示例销售额");
}

TEST(SchemaColumn, RulesThatDependOnTheType) {
  const TemplateLayout atomic = templateLayout("atomic");
  const TemplateLayout composite = templateLayout("composite");
  const ColumnSchema* aDims = findColumn(atomic, "适用维度");
  const ColumnSchema* cDims = findColumn(composite, "适用维度");
  // Guards the dereferences below; a missing column would otherwise crash the test instead of
  // failing it.
  ASSERT_TRUE(aDims && cDims);
  EXPECT_TRUE(aDims->Required);
  EXPECT_EQ(aDims->RequiredWhen, "");
  // A conditional rule is carried as text in RequiredWhen while Required stays false. The
  // composite template needs its own dimensions only if the shared ones of the formula's metrics
  // are not used.
  EXPECT_FALSE(cDims->Required);
  EXPECT_EQ(cDims->RequiredWhen, "沿用表达式中指标的共用维度=否时；=是时由公式引用指标的共有维度生成");
  EXPECT_EQ(aDims->Format, cDims->Format);
  EXPECT_EQ(aDims->Format, "字段名列表，使用逗号、中文逗号或顿号分隔");

  EXPECT_THAT(findColumn(atomic, "指标类型")->Enum, ElementsAre("原子指标"));
  EXPECT_THAT(findColumn(composite, "指标类型")->Enum, ElementsAre("复合指标"));
  EXPECT_TRUE(findColumn(composite, "计算公式")->Required);
  // findColumn would return nullptr here, as the atomic layout has no 计算公式. schemaColumn answers
  // for a column outside the type's layout too, without the required mark it has for composite.
  EXPECT_FALSE(schemaColumn("atomic", "计算公式").Required);
  // 数据集ID and 数据集 are alternatives, as are 聚合方式 and 字段表达式: the condition of one is that the other
  // is empty.
  EXPECT_EQ(findColumn(atomic, "数据集ID")->RequiredWhen, "数据集为空时");
  EXPECT_EQ(schemaColumn("composite", "数据集ID").RequiredWhen, "");
  EXPECT_EQ(findColumn(atomic, "聚合方式")->RequiredWhen, "字段表达式为空时");
  EXPECT_THAT(findColumn(atomic, "聚合方式")->Enum,
              ElementsAre("SUM", "CNT", "CNT_DISTINCT", "AVG", "MAX", "MIN", "NUL"));
  // Atomic contracts serve the atomic type only.
  EXPECT_EQ(findColumn(atomic, "筛选")->APIField, "filter");
  // Asked for composite, the same column loses its API contract and is described as a helper.
  EXPECT_EQ(schemaColumn("composite", "筛选").Role, "helper");

  // Required marks of the template: exactly five per type.
  for (const auto* layout : {&atomic, &composite}) {
    std::vector<std::string> required;
    for (const auto& c : layout->Columns) {
      if (c.Required) required.push_back(c.Name);
    }
    // Comparing addresses tells which layout this is. The two lists differ in the fourth entry
    // only: 适用维度 for atomic, 计算公式 for composite.
    if (layout == &atomic) {
      EXPECT_THAT(required, ElementsAre("指标类型", "名称", "业务口径", "适用维度", "责任人"));
    } else {
      EXPECT_THAT(required, ElementsAre("指标类型", "名称", "业务口径", "计算公式", "责任人"));
    }
  }
}

TEST(SchemaColumn, ApiContractsAndHelpers) {
  const ColumnSchema save = schemaColumn("atomic", "保存方式");
  // The two marks are independent: the template does not require a value here although the API
  // requires the field, and Default names 草稿.
  EXPECT_FALSE(save.Required);
  EXPECT_TRUE(save.APIRequired);
  EXPECT_EQ(save.Default, "草稿");
  EXPECT_THAT(save.Enum, ElementsAre("草稿", "上线"));
  EXPECT_THAT(save.SourceRefs,
              ElementsAre("core.metric-ro", "core.atomic-batch-template", "web.create-request"));

  const ColumnSchema aggr = schemaColumn("atomic", "聚合方式");
  // The references are IDs from contractSources, and their order is part of the contract. This
  // column adds the two sources of the aggregation enum to the two core ones.
  EXPECT_THAT(aggr.SourceRefs, ElementsAre("core.metric-ro", "core.atomic-batch-template",
                                           "core.aggr-type", "web.aggregation-type"));
  EXPECT_EQ(aggr.APIType, "AggrType enum");

  // Columns that are not sent as an API field themselves. Resolver inputs and formula helpers
  // explain in Transform what they are turned into; plain helpers leave it empty.
  struct Case {
    std::string column, role, transform;
  } helpers[] = {
      {"指标主题名称", "resolver-input", "解析为 projectId"},
      {"保存至", "resolver-input", "在 projectId 下解析为 parentDirId"},
      {"数据集", "resolver-input", "解析为 dsId"},
      {"引用指标", "formula-helper", "解析指标名称/ID并将公式 token 改写为 [metricId]"},
      {"公式字段映射", "formula-helper", "用于先创建或复用基础原子指标，再将复合公式 token 改写为 [metricId]"},
      {"业务属性:等级", "helper", ""},
      {"问题说明", "helper", ""},
  };
  for (const auto& c : helpers) {
    const ColumnSchema s = schemaColumn("composite", c.column);
    EXPECT_EQ(s.Role, c.role) << c.column;
    EXPECT_EQ(s.Transform, c.transform) << c.column;
    EXPECT_THAT(s.SourceRefs, ElementsAre("zururirodo.template-resolvers")) << c.column;
    EXPECT_EQ(s.APIField, "") << c.column;
  }
  // A business attribute gets no contract of its own: the name passed in comes back as Name, with
  // no example and no required mark.
  const ColumnSchema attr = schemaColumn("atomic", "业务属性:等级");
  EXPECT_FALSE(attr.Required);
  EXPECT_EQ(attr.Example, "");
  EXPECT_EQ(attr.Name, "业务属性:等级");
}

TEST(SchemaJSON, KeyOrderAndOmittedKeys) {
  // The expected texts are raw strings, so \\w is the JSON escape of a single backslash and the
  // pattern itself is ^\w+$. Keys without a value, such as enum or default here, are left out, but
  // required is written even when it is false.
  EXPECT_EQ(
      compactJSON(columnSchemaJSON(schemaColumn("atomic", "英文名称"))),
      R"({"name":"英文名称","type":"string","role":"api-input","apiField":"engName","apiType":"string",)"
      R"("required":false,"maxLength":50,"pattern":"^\\w+$","sourceRefs":["core.metric-ro",)"
      R"("core.atomic-batch-template","web.atomic-form","web.composite-form","web.derived-form"],)"
      R"("example":"example_sales"})");
  EXPECT_EQ(
      compactJSON(columnSchemaJSON(schemaColumn("composite", "沿用表达式中指标的共用维度"))),
      R"({"name":"沿用表达式中指标的共用维度","type":"string","role":"api-input",)"
      R"("apiField":"useExpressionMetricCommonDims","apiType":"boolean","apiRequired":true,)"
      R"("required":false,"enum":["是","否"],"transform":"是→true；否→false；后端缺省为 true，Web 创建请求显式发送",)"
      R"("sourceRefs":["core.metric-ro","web.create-request","web.composite-form"],"default":"是","example":"是"})");
  // The shortest of the three: with no API field, the apiField and apiType keys vanish, and an
  // empty example drops its key as well.
  EXPECT_EQ(compactJSON(columnSchemaJSON(schemaColumn("atomic", "指标主题名称"))),
            R"({"name":"指标主题名称","type":"string","role":"resolver-input","required":false,)"
            R"("requiredWhen":"指标主题ID为空时","transform":"解析为 projectId",)"
            R"("sourceRefs":["zururirodo.template-resolvers"]})");
  // The name pattern is the regular expression's source text.
  EXPECT_EQ(compactJSON(columnSchemaJSON(schemaColumn("atomic", "名称"))).find(
                R"("pattern":"^[\\w\\u4e00-\\u9fa5]+$")") != std::string::npos,
            true);
}

TEST(SchemaJSON, ContractSourcesInOrder) {
  const auto sources = contractSources();
  ASSERT_EQ(sources.size(), 10u);
  std::vector<std::string> ids;
  for (const auto& s : sources) {
    ids.push_back(s.ID);
    if (s.Project == "daraza-rarere") {
      EXPECT_EQ(s.Ref, "current");
    } else {
      // A pinned source carries 40 lower-case hex digits, the form of a full Git commit hash.
      // Upper-case digits would fail the check below.
      EXPECT_EQ(s.Ref.size(), 40u) << s.ID;
      EXPECT_TRUE(std::all_of(s.Ref.begin(), s.Ref.end(),
                              [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    }
  }
  EXPECT_THAT(ids, ElementsAre("core.metric-ro", "core.atomic-batch-template", "core.aggr-type",
                               "core.web-filter", "web.create-request", "web.atomic-form",
                               "web.composite-form", "web.derived-form", "web.aggregation-type",
                               "zururirodo.template-resolvers"));
  // The core sources stand at indexes 0 to 3 and the web sources at 4 to 8. Comparing the first
  // and last of each group catches a ref updated in one place only.
  EXPECT_EQ(sources[0].Ref, sources[3].Ref);
  EXPECT_EQ(sources[4].Ref, sources[8].Ref);
  EXPECT_NE(sources[0].Ref, sources[4].Ref);
  // The ref is taken from the source itself, so updating it does not touch this text.
  EXPECT_EQ(compactJSON(contractSourceJSON(sources[2])),
            R"({"id":"core.aggr-type","project":"norvane-core","ref":")" + sources[2].Ref +
                R"(","path":"libraries/base/src/main/java/com/norvane/core/base/AggrType","symbol":"AggrType"})");
  // An empty last field drops the symbol key altogether instead of writing an empty value.
  ContractSource bare{"x", "p", "r", "f", ""};
  EXPECT_EQ(compactJSON(contractSourceJSON(bare)), R"({"id":"x","project":"p","ref":"r","path":"f"})");
}

TEST(HeaderComment, KnownColumnsOnly) {
  EXPECT_EQ(headerComment("数据集ID"),
            "ID 优先；没有 ID 时可填写前端“数据集”的名称，由创建流程解析为 dsId。");
  // 结束日期 is in neither of the two layouts, so the comments are not limited to their columns.
  EXPECT_EQ(headerComment("结束日期"), "累计页面的“结束日期”。填写是/否，表示是否包含基准日期当前值；默认是。");
  // For these names the text is empty, which stands for a header without a comment.
  for (const char* none : {"指标类型", "名称", "业务口径", "计算公式", "责任人", "问题说明", "业务属性:等级"}) {
    EXPECT_EQ(headerComment(none), "") << none;
  }
}

}  // namespace
}  // namespace zururirodo::metrictemplate
