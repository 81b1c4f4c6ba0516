#pragma once
// Row values of the template normalizer: free-form customer words turned into
// the template's canonical values, a missing metric type inferred, names
// replaced by IDs from lookup maps prepared by the command, the owner and
// required business attributes defaulted. Every automatic fill leaves a note;
// every fill a person should confirm also leaves a review issue. Nothing here
// calls the platform or fails.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metrictemplate/internal/row_model.h"

namespace zururirodo::metrictemplate {

// ---- metric type

// 原子指标 / 复合指标 / 衍生指标 from their tolerant spellings; anything else
// comes back trimmed (validation rejects it).
std::string normalizeMetricType(std::string_view text);
// 计算公式 or 引用指标 filled.
bool rowLooksComposite(const RowMap& row);
// An atomic column filled (聚合方式 and 字段表达式 count even on a composite-
// looking row; 来源字段 and the dataset columns only on other rows).
bool rowHasAtomicFeatures(const RowMap& row);
// For a row whose 指标类型 is blank: sets it from the row's features with a
// note, or adds a review issue when the row looks both atomic and composite.
void inferMetricType(RowMap& row, Notes& notes, Issues& issues);

// ---- words

// A field written as 销售额(amount) or SUM(amount) becomes amount.
std::string normalizeSourceField(std::string_view text);
// SUM CNT CNT_DISTINCT AVG MAX MIN NUL from words and containment; anything
// else comes back trimmed.
std::string normalizeAggrType(std::string_view text);
// 草稿 / 上线; an empty text becomes 草稿 with the note "保存方式=草稿".
std::string normalizePublish(std::string_view text, Notes& notes);

// ---- ID resolution

struct ResolverLookup {
  std::string ID;
  std::string Message;
  bool Found = false;
};
// The trimmed key, then its comparison key. An absent or empty map finds
// nothing.
ResolverLookup lookupResolver(const std::optional<ResolverMap>& map, std::string_view key);
// Pieces of splitList, each by its comparison key, joined with "/".
std::string normalizePathKey(std::string_view path);
// "<projectID>|<path key>"; "" when the project ID is blank.
std::string parentDirResolverKey(std::string_view projectID, std::string_view path);
// Fills 指标主题ID, then 指标目录ID (under the possibly just resolved project),
// then 数据集ID from the maps. Each fill adds a note and 1 to autoFilled; an
// entry with only a message adds a review issue on the ID column.
void applyResolvedIDs(RowMap& row, const std::optional<ResolverMap>& projects,
                      const std::optional<ResolverMap>& directories,
                      const std::optional<ResolverMap>& datasets, Notes& notes, Issues& issues,
                      int& autoFilled);

// ---- owner and business attributes

// A blank 责任人 becomes 当前登录用户, with a note, a review issue and 1 more
// auto-filled cell.
void fillOwnerDefault(RowMap& row, Notes& notes, Issues& issues, int& autoFilled);
// Required, enabled attributes left blank get their default (note, counted)
// or a TEMPLATE_REQUIRED_VALUE error when there is none.
void fillBizAttrDefaults(RowMap& row, const std::vector<BizAttrConfig>& attrs, Notes& notes,
                         Issues& issues, int& autoFilled);
// DefaultValue as text, else the only option, else "".
std::string attrDefault(const BizAttrConfig& attr);
// Text of a configuration value: texts trimmed, lists joined with ",",
// objects by value/name/label/id, numbers and flags in their default form.
std::string stringifyAttrValue(const nlohmann::json& value);
// The options of an attribute as texts.
std::vector<std::string> attrOptions(const nlohmann::json& value);

// ---- the value stage of one row

// Metric type (normalized or inferred), source field, aggregation, save
// mode, derived category and kind, the kind's defaults, the derived
// configuration when missing, and the composite defaults, in that order.
// Runs after the sheet defaults and overrides, before applyResolvedIDs.
void normalizeRowValues(RowMap& row, Notes& notes, Issues& issues);

}  // namespace zururirodo::metrictemplate
