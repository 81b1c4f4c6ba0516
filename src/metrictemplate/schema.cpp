/*
 * Holds the column contract of the import template as constant tables and combines them into a
 * schema, its JSON form, header comments and dropdown values. For one column, schemaColumn starts
 * from columnAPIContract, which says what the column feeds in the create request, then adds name
 * and example and applies the template rules, which touch none of the API keys. templateLayout
 * does this for the column names in template order, and Schema does it for each requested type.
 * The tables are matched by exact column text, so a heading spelled differently in one of them
 * falls through to a default without an error.
 */
#include "metrictemplate/schema.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "jsonx/jsonx.h"

namespace zururirodo::metrictemplate {

namespace {

using ContractMap = std::map<std::string, columnContract, std::less<>>;

// Source-reference sets shared by several contracts.
const std::vector<std::string>& defaultRefs() {
  // Built on the first call, so the contract maps that copy it during their own initialization do
  // not depend on the order in which globals are set up.
  static const std::vector<std::string> refs = {"core.metric-ro", "web.create-request"};
  return refs;
}
const std::vector<std::string>& formRefs() {
  static const std::vector<std::string> refs = {"core.metric-ro", "core.atomic-batch-template",
                                                "web.atomic-form", "web.composite-form",
                                                "web.derived-form"};
  return refs;
}
const std::vector<std::string>& batchRefs() {
  static const std::vector<std::string> refs = {"core.metric-ro", "core.atomic-batch-template",
                                                "web.create-request"};
  return refs;
}

// Must equal the id of the last row in kSources, because helper columns name it as their source.
// Nothing checks the reference lists against that table, so a renamed id has to be changed in both
// places.
constexpr std::string_view kResolverRef = "zururirodo.template-resolvers";

// Revisions of the two code bases the contract was read from.
constexpr std::string_view kCoreRef = "3f9c2a71d84e05b6c1a7e9d2f0b48c63a5e17d90";
constexpr std::string_view kWebRef = "8b1e4d07c2f95a36e0d7b4c18a92f3e65d0c7a14";

struct SourceRow {
  std::string_view id, project, ref, path, symbol;
};
// The size is written out: an extra row fails to compile, but a row removed without lowering the
// number leaves an empty source at the end, which contractSources would pass on.
constexpr std::array<SourceRow, 10> kSources = {{
    {"core.metric-ro", "norvane-core", kCoreRef,
     "modules/server/app/application/metric_platform/request/MetricRO",
     "CreateAtomicMetricRO/CreateCompositeMetricRO/CreateDerivedMetricRO"},
    {"core.atomic-batch-template", "norvane-core", kCoreRef,
     "modules/server/app/application/metric_platform/template/AtomicBatchImportTemplate",
     "AtomicBatchImportTemplate"},
    {"core.aggr-type", "norvane-core", kCoreRef,
     "libraries/base/src/main/java/com/norvane/core/base/AggrType", "AggrType"},
    {"core.web-filter", "norvane-core", kCoreRef,
     "libraries/base/src/main/scala/com/norvane/core/base/WebFilterData", "WebFilterData"},
    {"web.create-request", "norvane-web", kWebRef, "packages/root/src/services/metrics",
     "postMetricPlatformMetricsAtomicMetrics/postMetricPlatformMetricsCompositeMetrics/"
     "postMetricPlatformMetricsDerivedMetrics"},
    {"web.atomic-form", "norvane-web", kWebRef,
     "packages/root/src/components/view/metrics-store/metrics/metric-edit/atomic-metric-edit",
     "AtomicMetricForm/getAtomicRules/useAtomicInitialValues"},
    {"web.composite-form", "norvane-web", kWebRef,
     "packages/root/src/components/view/metrics-store/metrics/metric-edit/"
     "composite-metric-edit",
     "CompositeMetricForm/getCompositeRules/useCompositeInitialValues"},
    {"web.derived-form", "norvane-web", kWebRef,
     "packages/root/src/components/view/metrics-store/metrics/metric-edit/derived-metric-edit",
     "DerivedMetricForm/getDerivedRules"},
    {"web.aggregation-type", "norvane-web", kWebRef, "packages/root/src/constants/AggregationType",
     "getAllowedAggregations"},
    {"zururirodo.template-resolvers", "daraza-rarere", "current",
     "zururirodo/internal/metrictemplate/template",
     "applyResolvedIDs/validateCompositeFormulaReferences"},
}};

const ContractMap& atomicAPIContracts() {
  // Values are positional: field, type, required, maximum length (0 for none), pattern, transform,
  // source references. "Required" here speaks of the request, not of the cell: dsId is required,
  // yet 数据集ID may stay blank if 数据集 is filled, since the name is resolved to the ID.
  static const ContractMap contracts = {
      {"数据集ID", {"dsId", "string", true, 0, "", "", defaultRefs()}},
      {"来源字段", {"fdId", "string", false, 0, "", "来源字段名解析为字段ID", defaultRefs()}},
      {"字段表达式", {"formulaField.fdFormula", "string", false, 0, "", "", defaultRefs()}},
      {"聚合方式",
       {"aggrType", "AggrType enum", false, 0, "", "",
        {"core.metric-ro", "core.atomic-batch-template", "core.aggr-type",
         "web.aggregation-type"}}},
      {"筛选",
       {"filter", "WebFilterData object", false, 0, "", "",
        {"core.metric-ro", "core.web-filter", "web.atomic-form"}}},
  };
  return contracts;
}

const ContractMap& compositeAPIContracts() {
  // The map sorts by key, so the order of rows here has no effect on the template; that order
  // comes from templateColumnNames.
  static const ContractMap contracts = {
      {"计算公式",
       {"formula", "string", true, 0, "", "模板 token/指标名引用解析为后端 [metricId] 公式",
        defaultRefs()}},
      {"沿用表达式中指标的共用维度",
       {"useExpressionMetricCommonDims", "boolean", true, 0, "",
        "是→true；否→false；后端缺省为 true，Web 创建请求显式发送",
        {"core.metric-ro", "web.create-request", "web.composite-form"}}},
  };
  return contracts;
}

// Columns that feed no create-request field directly.
struct HelperRow {
  std::string_view column, role, transform;
};
constexpr std::string_view kFormulaSourceTransform =
    "用于先创建或复用基础原子指标，再将复合公式 token 改写为 [metricId]";
// A template column that is in neither contract map needs a row here. Without one,
// columnAPIContract would give it the plain helper role and no transform text.
constexpr std::array<HelperRow, 7> kHelperColumns = {{
    {"指标主题名称", kRoleResolverInput, "解析为 projectId"},
    {"保存至", kRoleResolverInput, "在 projectId 下解析为 parentDirId"},
    {"数据集", kRoleResolverInput, "解析为 dsId"},
    {"引用指标", kRoleFormulaHelper, "解析指标名称/ID并将公式 token 改写为 [metricId]"},
    {"公式来源数据集ID", kRoleFormulaHelper, kFormulaSourceTransform},
    {"公式来源数据集", kRoleFormulaHelper, kFormulaSourceTransform},
    {"公式字段映射", kRoleFormulaHelper, kFormulaSourceTransform},
}};

struct ExampleRow {
  std::string_view column, example;
};
// Searched before the common table, so 名称 shows 示例客单价 for composite and 示例销售额 for atomic. The rows
// belong together: the tokens sales and orders of the formula are the ones that 引用指标 assigns, so
// change them jointly.
constexpr std::array<ExampleRow, 7> kCompositeExamples = {{
    {"指标类型", "复合指标"},
    {"名称", "示例客单价"},
    {"英文名称", "example_unit_price"},
    {"业务口径", "示例销售额除以示例订单数"},
    {"计算公式", "sales / orders"},
    {"引用指标", "sales=示例销售额; orders=示例订单数"},
    {"沿用表达式中指标的共用维度", "是"},
}};
// Read for both types. The 时间维度 example is one of the fields listed in the 适用维度 example, so keep
// the two in agreement.
constexpr std::array<ExampleRow, 10> kCommonExamples = {{
    {"名称", "示例销售额"},
    {"英文名称", "example_sales"},
    {"业务口径", "统计示例订单的销售金额"},
    {"指标主题ID", "project_xxx"},
    {"指标目录ID", "dir_xxx"},
    {"适用维度", "日期,门店"},
    {"时间维度", "日期"},
    {"数据格式", "数值"},
    {"责任人", "当前登录用户"},
    {"保存方式", "草稿"},
}};
// Searched after the common table, so a column added to both would show the common text. The
// present rows do not overlap.
constexpr std::array<ExampleRow, 5> kAtomicExamples = {{
    {"指标类型", "原子指标"},
    {"数据集ID", "ds_xxx"},
    {"来源字段", "销售金额"},
    {"聚合方式", "SUM"},
    {"筛选",
     R"({"type":"condition","not":false,"value":{"fdId":"fd_region","filterType":"IN","filterValue":["华东"]}})"},
}};

// The size is a template parameter because the example tables differ in length. An empty result
// stands for "no row", so a row with an empty example would behave as if it were absent.
template <std::size_t N>
std::string_view lookupExample(const std::array<ExampleRow, N>& rows, std::string_view column) {
  for (const auto& row : rows) {
    if (row.column == column) return row.example;
  }
  return {};
}

// The template rules: required flags, conditions, enums, defaults, formats.
void applyTemplateRules(ColumnSchema& c, std::string_view type) {
  // Goes by c.Name, which the caller must have set. These rules describe what a person has to fill
  // in, which can be less than the request needs: projectId is required there, but 指标主题ID is
  // required only while 指标主题名称 is blank.
  const bool atomic = type == kTypeAtomic;
  const bool composite = type == kTypeComposite;
  const std::string_view col = c.Name;
  if (col == "指标类型") {
    c.Required = true;
    // One value for each template type; the wider list for the dropdown is kept in cellChoices.
    c.Enum = {composite ? "复合指标" : "原子指标"};
  } else if (col == "名称" || col == "业务口径" || col == "责任人") {
    c.Required = true;
  } else if (col == "指标主题ID") {
    c.RequiredWhen = "指标主题名称为空时";
  } else if (col == "指标主题名称") {
    c.RequiredWhen = "指标主题ID为空时";
  } else if (col == "指标目录ID") {
    c.RequiredWhen = "保存至为空且不保存到主题根目录时";
  } else if (col == "数据集ID") {
    if (atomic) c.RequiredWhen = "数据集为空时";
  } else if (col == "来源字段") {
    if (atomic) c.RequiredWhen = "字段表达式为空时";
  } else if (col == "聚合方式") {
    if (atomic) c.RequiredWhen = "字段表达式为空时";
    // Set for either type, although only the atomic template has this column: cellChoices asks
    // with the composite type, and inside the atomic check above the dropdown would come out
    // empty.
    c.Enum = {"SUM", "CNT", "CNT_DISTINCT", "AVG", "MAX", "MIN", "NUL"};
  } else if (col == "字段表达式") {
    c.RequiredWhen = "来源字段/聚合方式为空时";
  } else if (col == "筛选") {
    c.Format = "WebFilterData JSON";
  } else if (col == "适用维度") {
    if (atomic) {
      c.Required = true;
    } else {
      // Composite rows can take their dimensions from the metrics in the formula, so the cell
      // matters only when 沿用表达式中指标的共用维度 is 否.
      c.RequiredWhen = "沿用表达式中指标的共用维度=否时；=是时由公式引用指标的共有维度生成";
    }
    c.Format = "字段名列表，使用逗号、中文逗号或顿号分隔";
  } else if (col == "时间维度") {
    c.RequiredWhen = "适用维度包含时间类型字段时";
    c.Format = "单个字段名";
  } else if (col == "计算公式") {
    if (composite) c.Required = true;
    c.Format = "使用 token 的算术表达式";
  } else if (col == "引用指标") {
    // Goes with 公式字段映射 below: a bare token in the formula gets its meaning from either column, as
    // a metric here or as a field with its aggregation there.
    c.RequiredWhen = "计算公式包含裸 token 且公式字段映射为空时";
    c.ReferenceFormat = "token=指标名称或指标ID；多项使用分号分隔";
  } else if (col == "公式字段映射") {
    c.RequiredWhen = "计算公式引用数据集字段时";
    c.ReferenceFormat = "token=字段名,聚合方式；多项使用分号分隔";
  } else if (col == "数据格式") {
    c.Enum = {"默认", "数值", "货币", "百分比"};
  } else if (col == "保存方式") {
    c.Enum = {"草稿", "上线"};
    c.Default = "草稿";
  } else if (col == "沿用表达式中指标的共用维度") {
    c.Enum = {"是", "否"};
    c.Default = "是";
  }
}

template <class J>
J stringArray(const std::vector<std::string>& values) {
  // Starts as an array, so an empty list gives [] and not null; columnSchemaJSON handles the null
  // case for sourceRefs itself.
  J arr = J::array();
  for (const auto& v : values) arr.push_back(v);
  return arr;
}

}  // namespace

const std::map<std::string, columnContract, std::less<>>& commonAPIContracts() {
  static const ContractMap contracts = {
      {"指标类型",
       {"subType", "string", true, 0, "", "原子指标→ATOMIC；复合指标→COMPOSITE", defaultRefs()}},
      {"名称", {"name", "string", true, 50, R"(^[\w\u4e00-\u9fa5]+$)", "", formRefs()}},
      {"英文名称", {"engName", "string", false, 50, R"(^\w+$)", "", formRefs()}},
      {"业务口径", {"desc", "string", true, 1000, "", "", formRefs()}},
      {"指标主题ID", {"projectId", "string", true, 0, "", "", defaultRefs()}},
      {"指标目录ID", {"parentDirId", "string", true, 0, "", "", defaultRefs()}},
      {"适用维度",
       {"applicableDims", "string[]", true, 0, "",
        "字段名解析为字段ID数组；沿用公式共有维度时发送空数组", defaultRefs()}},
      {"时间维度", {"timeDim", "string", false, 0, "", "时间字段名解析为字段ID", defaultRefs()}},
      {"数据格式",
       {"format", "NumberFormat object", false, 0, "",
        "按 core 官方批量模板映射：默认→省略；数值/货币/百分比→对应 NumberFormat", batchRefs()}},
      {"责任人",
       {"businessOwner", "string", true, 0, "",
        "API 值必须是用户ID；模板显示名/当前登录用户由创建阶段解析", defaultRefs()}},
      {"保存方式", {"publish", "boolean", true, 0, "", "草稿→false；上线→true", batchRefs()}},
  };
  return contracts;
}

const std::map<std::string, columnContract, std::less<>>& typeAPIContracts(
    std::string_view templateType) {
  // Expects one of the two concrete types. The value "all" would get the composite map, so expand
  // it with normalizeTemplateTypes first.
  return templateType == kTypeAtomic ? atomicAPIContracts() : compositeAPIContracts();
}

Result<std::vector<std::string>> normalizeTemplateTypes(std::string_view templateType) {
  const std::string t = text::toLower(text::trimSpace(templateType));
  // " Atomic " becomes "atomic" and passes. Callers get the normalized spelling back, which the
  // plain comparisons in the other functions rely on.
  if (t.empty() || t == kTypeAll) {
    return std::vector<std::string>{std::string(kTypeAtomic), std::string(kTypeComposite)};
  }
  if (t == kTypeAtomic || t == kTypeComposite) return std::vector<std::string>{t};
  // Quotes the text as it was given, not the trimmed lower-case form, so the user recognizes the
  // input.
  return fail(fmt::format("template type 仅支持 atomic、composite 或 all，收到 {}",
                          text::quote(templateType)));
}

// Looks in the common map, then in the map of the type, then in the helper table. For example,
// 引用指标 in a composite template has no contract, so it gets the formula-helper role and the
// resolver source. 数据集ID asked for with the composite type also ends as a helper, because its
// contract is in the atomic map.
ColumnSchema columnAPIContract(std::string_view templateType, std::string_view column) {
  ColumnSchema c;
  c.Role = kRoleAPIInput;
  c.SourceRefs = defaultRefs();
  const columnContract* hit = nullptr;
  const auto& common = commonAPIContracts();
  // The common map wins, so a column listed in both maps would have its type-specific contract
  // ignored.
  if (auto it = common.find(column); it != common.end()) {
    hit = &it->second;
  } else {
    const auto& typed = typeAPIContracts(templateType);
    if (auto jt = typed.find(column); jt != typed.end()) hit = &jt->second;
  }
  if (hit != nullptr) {
    c.APIField = hit->Field;
    c.APIType = hit->Type;
    c.APIRequired = hit->Required;
    c.MaxLength = hit->MaxLength;
    c.Pattern = hit->Pattern;
    c.Transform = hit->Transform;
    // A contract without references of its own keeps the default ones set at the top.
    if (!hit->SourceRefs.empty()) c.SourceRefs = hit->SourceRefs;
    return c;
  }
  c.Role = kRoleHelper;
  for (const auto& row : kHelperColumns) {
    if (row.column == column) {
      c.Role = row.role;
      c.Transform = row.transform;
      break;
    }
  }
  // Replaces the default references: a helper column is read while names and formulas are resolved
  // and is no field of the request itself.
  c.SourceRefs = {std::string(kResolverRef)};
  return c;
}

// Gives an empty string for a column without an example, such as 保存至. Atomic 指标类型 is missing from
// the common table and is found in the last one as 原子指标.
std::string exampleValue(std::string_view templateType, std::string_view column) {
  if (templateType == kTypeComposite) {
    if (auto v = lookupExample(kCompositeExamples, column); !v.empty()) return std::string(v);
  }
  if (auto v = lookupExample(kCommonExamples, column); !v.empty()) return std::string(v);
  if (templateType == kTypeAtomic) {
    if (auto v = lookupExample(kAtomicExamples, column); !v.empty()) return std::string(v);
  }
  return {};
}

ColumnSchema schemaColumn(std::string_view templateType, std::string_view column) {
  // Has to come first, as it returns a fresh record and would wipe anything set earlier. The name
  // must then be in place before applyTemplateRules, which picks its rules by it.
  ColumnSchema c = columnAPIContract(templateType, column);
  c.Name = std::string(column);
  // The type of the cell, which is text for every column; the type sent in the request is in
  // APIType, for instance boolean for 保存方式.
  c.Type = "string";
  c.Example = exampleValue(templateType, column);
  applyTemplateRules(c, templateType);
  return c;
}

// Joins head, type-specific and tail lists: 8 + 8 + 3 = 19 names. Any type other than composite
// gets the atomic list here, whereas typeAPIContracts falls back to composite, so pass just those
// two types. The views point at constants and stay valid.
std::vector<std::string_view> templateColumnNames(std::string_view templateType) {
  std::vector<std::string_view> names;
  names.reserve(kCommonHeadColumns.size() + 8 + kCommonTailColumns.size());
  names.insert(names.end(), kCommonHeadColumns.begin(), kCommonHeadColumns.end());
  if (templateType == kTypeComposite) {
    names.insert(names.end(), kCompositeColumns.begin(), kCompositeColumns.end());
  } else {
    names.insert(names.end(), kAtomicColumns.begin(), kAtomicColumns.end());
  }
  names.insert(names.end(), kCommonTailColumns.begin(), kCommonTailColumns.end());
  return names;
}

TemplateLayout templateLayout(std::string_view templateType) {
  TemplateLayout layout;
  layout.Type = std::string(templateType);
  layout.Sheet =
      std::string(templateType == kTypeComposite ? kCompositeSheetName : kAtomicSheetName);
  for (std::string_view name : templateColumnNames(templateType)) {
    layout.Columns.push_back(schemaColumn(templateType, name));
  }
  return layout;
}

std::vector<ContractSource> contractSources() {
  std::vector<ContractSource> out;
  out.reserve(kSources.size());
  for (const auto& s : kSources) {
    out.push_back({std::string(s.id), std::string(s.project), std::string(s.ref),
                   std::string(s.path), std::string(s.symbol)});
  }
  return out;
}

Result<TemplateSchema> Schema(std::string_view templateType) {
  // An unknown type fails before anything is built. For "all" the result has two layouts, atomic
  // first.
  auto types = normalizeTemplateTypes(templateType);
  if (!types) return std::unexpected(types.error());
  TemplateSchema schema;
  schema.SchemaVersion = std::string(kSchemaVersion);
  schema.Sources = contractSources();
  for (const auto& t : *types) schema.Templates.push_back(templateLayout(t));
  return schema;
}

bool isReviewColumn(std::string_view column) {
  for (auto c : kReviewColumns) {
    if (c == column) return true;
  }
  return false;
}

nlohmann::ordered_json contractSourceJSON(const ContractSource& s) {
  // ordered_json keeps keys in the order they are assigned, so the order of these statements is
  // the order in the output; the same goes for the functions below.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = s.ID;
  j["project"] = s.Project;
  j["ref"] = s.Ref;
  j["path"] = s.Path;
  if (!s.Symbol.empty()) j["symbol"] = s.Symbol;
  return j;
}

nlohmann::ordered_json columnSchemaJSON(const ColumnSchema& c) {
  using J = nlohmann::ordered_json;
  J j = J::object();
  j["name"] = c.Name;
  j["type"] = c.Type;
  j["role"] = c.Role;
  if (!c.APIField.empty()) j["apiField"] = c.APIField;
  if (!c.APIType.empty()) j["apiType"] = c.APIType;
  // Left out when false, while "required" is always written. A reader must take a missing
  // apiRequired as false.
  if (c.APIRequired) j["apiRequired"] = true;
  j["required"] = c.Required;
  if (!c.RequiredWhen.empty()) j["requiredWhen"] = c.RequiredWhen;
  if (!c.Enum.empty()) j["enum"] = stringArray<J>(c.Enum);
  if (!c.Format.empty()) j["format"] = c.Format;
  if (!c.ReferenceFormat.empty()) j["referenceFormat"] = c.ReferenceFormat;
  // 0 means that the contract states no limit, so no key is written.
  if (c.MaxLength != 0) j["maxLength"] = c.MaxLength;
  if (!c.Pattern.empty()) j["pattern"] = c.Pattern;
  if (!c.Transform.empty()) j["transform"] = c.Transform;
  // Always written; an absent list prints null, as the record's other readers expect.
  j["sourceRefs"] = c.SourceRefs.empty() ? J(nullptr) : stringArray<J>(c.SourceRefs);
  if (!c.Default.empty()) j["default"] = c.Default;
  if (!c.Example.empty()) j["example"] = c.Example;
  return j;
}

nlohmann::ordered_json templateSchemaJSON(const TemplateSchema& schema) {
  using J = nlohmann::ordered_json;
  J j = J::object();
  j["schemaVersion"] = schema.SchemaVersion;
  // Created as an array up front, so an empty list is printed as [] and not as null.
  J sources = J::array();
  for (const auto& s : schema.Sources) sources.push_back(contractSourceJSON(s));
  j["sources"] = std::move(sources);
  J templates = J::array();
  for (const auto& t : schema.Templates) {
    J layout = J::object();
    layout["type"] = t.Type;
    layout["sheet"] = t.Sheet;
    J columns = J::array();
    for (const auto& c : t.Columns) columns.push_back(columnSchemaJSON(c));
    layout["columns"] = std::move(columns);
    templates.push_back(std::move(layout));
  }
  j["templates"] = std::move(templates);
  return j;
}

namespace {

struct HeaderCommentRow {
  std::string_view column, text;
};
// Besides columns of the two templates this covers the headers of derived metrics, such as 衍生自 and
// 对比方式. Where a text names the permitted values, they have to agree with the lists in cellChoices
// and applyTemplateRules. The size counts the rows and must change with them.
constexpr std::array<HeaderCommentRow, 41> kHeaderComments = {{
    {"指标主题ID", "ID 优先；没有 ID 时可填写指标主题名称，由创建流程解析为 projectId。"},
    {"指标主题名称", "无指标主题 ID 时填写名称；名称唯一时可解析为 projectId。"},
    {"指标目录ID", "ID 优先；没有 ID 时可填写前端“保存至”的目录路径。为空时创建计划默认保存到主题根目录。"},
    {"保存至", "无指标目录 ID 时填写路径；名称唯一时可解析为 parentDirId。"},
    {"数据集ID", "ID 优先；没有 ID 时可填写前端“数据集”的名称，由创建流程解析为 dsId。"},
    {"数据集", "无数据集 ID 时填写名称；名称唯一时可解析为 dsId。"},
    {"来源字段", "字段聚合模式填写；后续会按数据集 schema 解析为 fdId。与字段表达式二选一。"},
    {"聚合方式", "字段聚合模式填写；支持 SUM、CNT、CNT_DISTINCT、AVG、MAX、MIN、NUL。与字段表达式二选一。"},
    {"字段表达式", "原子表达式模式填写；对应 formulaField.fdFormula。与来源字段/聚合方式二选一。"},
    {"适用维度", "填写字段名列表即可；创建流程会解析为 applicableDims 字段 ID 数组。"},
    {"时间维度", "填写一个时间字段名即可；创建流程会解析为 timeDim 字段 ID。"},
    {"引用指标", "计算公式引用已有指标时填写 token=指标名称/ID，用于把公式改写为 [metricId]。"},
    {"公式字段映射", "字段级复合公式辅助列，格式 token=字段,聚合方式。"},
    {"公式来源数据集", "字段级复合公式辅助列；无数据集 ID 时填写数据集名称。"},
    {"公式来源数据集ID", "字段级复合公式辅助列；ID 优先，用于先创建或复用基础原子指标。"},
    {"衍生自", "无衍生自指标 ID 时填写名称；名称唯一时可解析为 baseMetricId。"},
    {"衍生自指标ID", "ID 优先；没有 ID 时可填写前端“衍生自”的指标名称，由创建流程解析为 baseMetricId。"},
    {"衍生配置JSON", "由工具根据可见衍生配置自动生成；高级场景可手填完整 deriveSetting JSON 覆盖。"},
    {"动态参数JSON", "系统列。最近N动态参数偏移 JSON；高级场景使用。"},
    {"业务限定", "前端“业务限定”，填写顶层 filter 的 WebFilterData JSON；仅支持 condition/operator/composition，条件 fdId 必须来自基础指标适用维度。"},
    {"时间字段ID", "ID 优先；没有 ID 时可填写时间字段名称。留空时创建流程优先继承基础指标时间维度。"},
    {"时间字段名称", "无时间字段 ID 时填写名称；留空时创建流程优先继承基础指标时间维度。"},
    {"时间粒度", "最近N/同环比的时间粒度。可填日、周、月、季度、年。"},
    {"计算范围", "最近N/累计的计算范围。最近N可填最近7天、最近30天；累计可填日累计、周累计、月累计、季度累计、年累计、历史数据或近N个粒度累计。"},
    {"基准日期", "最近N/累计的基准日期，表示起止偏移相对哪个日期计算。可填基于日期筛选: 开始日期 或 基于日期筛选: 结束日期；默认结束日期。"},
    {"开始日期 相对于基准日期前 X 日/周/月/季度/年", "前端“开始日期 相对于基准日期前 X 日/周/月/季度/年”。表示窗口开始日期距离基准日期向前偏移几个时间粒度；通常由计算范围自动生成，高级场景可覆盖。"},
    {"结束日期 相对于基准日期前 X 日/周/月/季度/年", "前端“结束日期 相对于基准日期前 X 日/周/月/季度/年”。表示窗口结束日期距离基准日期向前偏移几个时间粒度；通常由计算范围自动生成，高级场景可覆盖。"},
    {"计算方式", "同环比增长率可填普通增长率/绝对值增长率；最近N可填求和、平均、最大、最小、计数、去重计数、无处理。"},
    {"默认本期时间范围", "同环比本期窗口，对应 advValue.window。可填今天、本周、本月、本季度、今年、相对日期、固定区间、时间宏。"},
    {"本期偏移", "仅默认本期时间范围为相对日期时填写 X，表示本期窗口相对当前周期前移 X 个时间粒度。"},
    {"本期区间", "仅固定区间或时间宏时填写，表示本期明确日期范围，如 2026-07-01~2026-07-10 或时间宏。"},
    {"对比方式", "对应页面对比方式。常用填同环比；也支持自定义偏移、自定义时间范围。"},
    {"对比类型", "对比方式为同环比时填写，如日环比、周同比、月同比、季同比、年同比、年同比(按周)。"},
    {"对比偏移", "仅对比方式为自定义偏移时填写 X，表示对比期相对本期前移 X 个时间粒度；同环比默认 1。"},
    {"上期时间范围", "仅对比方式为自定义时间范围时填写，表示固定对比期，如 2025-07-01~2025-07-10。"},
    {"数值设置", "对应 advValue.valueType。可填增长值、增长率、对比值、自定义公式。"},
    {"自定义公式", "数值设置为自定义公式时填写，由公式编辑器生成的 formulaSetting JSON。"},
    {"维度值补齐", "可填是/否。开启后补齐本期/对比期缺失的维度值，避免某期无数据导致维度行缺失。"},
    {"计算逻辑", "期末值页面“计算逻辑”。可填自然最后一天、末次有值。"},
    {"开始日期", "累计页面的“开始日期”。自定义近N个粒度累计时填写 N-1；例如近2年累计填写 1。"},
    {"结束日期", "累计页面的“结束日期”。填写是/否，表示是否包含基准日期当前值；默认是。"},
}};

}  // namespace

std::string_view headerComment(std::string_view column) {
  for (const auto& row : kHeaderComments) {
    // The whole heading has to match: 开始日期 and 开始日期 相对于基准日期前 X 日/周/月/季度/年 are separate columns
    // with different meanings, and comparing beginnings would mix them up.
    if (row.column == column) return row.text;
  }
  return {};
}

std::vector<std::string> cellChoices(std::string_view column) {
  struct Row {
    // The values are in a vector because the rows differ in length, from two for 维度值补齐 to nine for
    // 计算方式.
    std::string_view column;
    std::vector<std::string_view> values;
  };
  // 计算方式 serves two kinds of derived metric, so its list joins the growth rates of period
  // comparison with the aggregations of 最近N. A dropdown offering a value does not mean it fits the
  // row's kind.
  static const std::vector<Row> table = {
      {"指标类型", {"原子指标", "复合指标", "衍生指标"}},
      {"衍生大类", {"普通衍生", "组合衍生"}},
      {"衍生类型", {"同比环比", "最近N", "累计", "期末值", "业务限定"}},
      {"时间粒度", {"日", "周", "月", "季度", "年"}},
      {"基准日期", {"基于日期筛选: 开始日期", "基于日期筛选: 结束日期"}},
      {"计算方式",
       {"普通增长率", "绝对值增长率", "求和", "平均", "最大", "最小", "计数", "去重计数", "无处理"}},
      {"默认本期时间范围",
       {"今天", "本周", "本月", "本季度", "今年", "相对日期", "固定区间", "时间宏"}},
      {"对比方式", {"同环比", "自定义偏移", "自定义时间范围"}},
      {"对比类型", {"日环比", "周同比", "月同比", "季同比", "年同比", "年同比(按周)"}},
      {"数值设置", {"增长值", "增长率", "对比值", "自定义公式"}},
      {"维度值补齐", {"是", "否"}},
      {"计算逻辑", {"自然最后一天", "末次有值"}},
      {"结束日期", {"是", "否"}},
  };
  for (const Row& row : table) {
    // A row here ends the search before the schema is asked. 指标类型 depends on that: the composite
    // schema would offer 复合指标 alone. A column found in neither place gives an empty list.
    if (row.column == column) return {row.values.begin(), row.values.end()};
  }
  // The schema's own enums (聚合方式, 数据格式, 保存方式, 沿用表达式中指标的共用维度);
  // they do not depend on the type.
  return schemaColumn(kTypeComposite, column).Enum;
}

}  // namespace zururirodo::metrictemplate
