#pragma once
// The column contract of the metric batch-import template: which columns each
// template type has, what each column feeds in the platform's create request,
// which cells must be filled, allowed values, formats and examples. Constant
// data plus small pure functions; nothing here reads the platform.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zururirodo::metrictemplate {

inline constexpr std::string_view kSchemaVersion = "1.1";

inline constexpr std::string_view kTypeAtomic = "atomic";
inline constexpr std::string_view kTypeComposite = "composite";
inline constexpr std::string_view kTypeAll = "all";

inline constexpr std::string_view kAtomicSheetName = "原子指标模板";
inline constexpr std::string_view kCompositeSheetName = "复合指标模板";

// Column lists, in template order. The normalizer's header mapping and the
// output workbook use the same lists.
inline constexpr std::array<std::string_view, 8> kCommonHeadColumns = {
    "指标类型", "名称", "英文名称", "业务口径", "指标主题ID", "指标主题名称", "指标目录ID", "保存至"};
inline constexpr std::array<std::string_view, 8> kAtomicColumns = {
    "数据集ID", "数据集", "来源字段", "聚合方式", "字段表达式", "筛选", "适用维度", "时间维度"};
inline constexpr std::array<std::string_view, 8> kCompositeColumns = {
    "计算公式", "引用指标", "公式来源数据集ID", "公式来源数据集", "公式字段映射",
    "沿用表达式中指标的共用维度", "适用维度", "时间维度"};
inline constexpr std::array<std::string_view, 3> kCommonTailColumns = {"数据格式", "责任人",
                                                                       "保存方式"};
inline constexpr std::array<std::string_view, 3> kReviewColumns = {"自动填充说明", "行状态",
                                                                   "问题说明"};

// Prefix of the business-attribute columns of normalized workbooks.
inline constexpr std::string_view kBizAttrColumnPrefix = "业务属性:";

// Roles of a column.
inline constexpr std::string_view kRoleAPIInput = "api-input";
inline constexpr std::string_view kRoleResolverInput = "resolver-input";
inline constexpr std::string_view kRoleFormulaHelper = "formula-helper";
inline constexpr std::string_view kRoleHelper = "helper";

// Where a rule of the contract was taken from.
struct ContractSource {
  std::string ID;
  std::string Project;
  std::string Ref;
  std::string Path;
  std::string Symbol;  // omitted from JSON when empty
};

// Full description of one template column for one template type. Empty
// texts, false flags, zero numbers and empty lists are left out of the JSON
// form except for the keys that are always written (name, type, role,
// required, sourceRefs).
struct ColumnSchema {
  std::string Name;
  std::string Type;
  std::string Role;
  std::string APIField;
  std::string APIType;
  bool APIRequired = false;
  bool Required = false;
  std::string RequiredWhen;
  std::vector<std::string> Enum;
  std::string Format;
  std::string ReferenceFormat;
  int MaxLength = 0;
  std::string Pattern;
  std::string Transform;
  std::vector<std::string> SourceRefs;
  std::string Default;
  std::string Example;

  bool operator==(const ColumnSchema&) const = default;
};

struct TemplateLayout {
  std::string Type;
  std::string Sheet;
  std::vector<ColumnSchema> Columns;
};

struct TemplateSchema {
  std::string SchemaVersion;
  std::vector<ContractSource> Sources;
  std::vector<TemplateLayout> Templates;
};

// The API contract of one column (internal; fills the API keys of a
// ColumnSchema).
struct columnContract {
  std::string Field;
  std::string Type;
  bool Required = false;
  int MaxLength = 0;
  std::string Pattern;
  std::string Transform;
  std::vector<std::string> SourceRefs;
};

// The schema for "atomic", "composite", "all" or "" (= all).
Result<TemplateSchema> Schema(std::string_view templateType);

// Trimmed, lower-cased type list: "" and "all" give both types, atomic first.
Result<std::vector<std::string>> normalizeTemplateTypes(std::string_view templateType);

// The 19 columns of a template type with their schema.
TemplateLayout templateLayout(std::string_view templateType);

// The column names of a template type, in layout order (no review or
// business-attribute columns).
std::vector<std::string_view> templateColumnNames(std::string_view templateType);

ColumnSchema schemaColumn(std::string_view templateType, std::string_view column);
ColumnSchema columnAPIContract(std::string_view templateType, std::string_view column);
const std::map<std::string, columnContract, std::less<>>& commonAPIContracts();
const std::map<std::string, columnContract, std::less<>>& typeAPIContracts(
    std::string_view templateType);
std::string exampleValue(std::string_view templateType, std::string_view column);
std::vector<ContractSource> contractSources();

bool isReviewColumn(std::string_view column);

// JSON forms, keys in their fixed order.
nlohmann::ordered_json contractSourceJSON(const ContractSource& source);
nlohmann::ordered_json columnSchemaJSON(const ColumnSchema& column);
nlohmann::ordered_json templateSchemaJSON(const TemplateSchema& schema);

// The values a dropdown offers for a column of the template and output
// workbooks, by column name: the schema's enum (指标类型 lists all three
// metric types the normalizer reads) and the fixed values of the derived
// columns as their header comments name them; empty for free-text columns.
std::vector<std::string> cellChoices(std::string_view column);

// Fill-in guidance for a known header, empty for other columns.
std::string_view headerComment(std::string_view column);

}  // namespace zururirodo::metrictemplate
