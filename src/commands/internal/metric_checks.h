#pragma once
// Checks on metric definition bodies before they leave the tool: the name,
// English name and business definition rules, and the length limits of
// business-attribute values (which need the platform's attribute
// configuration, fetched at most once per check and only when needed).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/internal/api_client.h"
#include "metriccontract/metriccontract.h"

namespace zururirodo::commands {

using metriccontract::BizAttrConfig;

// The definitions of a body: the body itself, or the items of a batch
// container's `metrics` (a non-empty list of objects). Pointers into body.
Result<std::vector<const nlohmann::json*>> metricDefinitionBodies(const nlohmann::json& body);

// name / engName / desc of every definition; with several definitions the
// failing one is named "metrics[%d]: ...".
Status validateMetricDefinitionPayload(const nlohmann::json& body);
Status validateMetricIdentityFields(const nlohmann::json& definition);
// The trimmed text at key; "%s %s 不能为空" / "%s %s 必须是字符串" (label, key).
Result<std::string> requiredMetricString(const nlohmann::json& definition, std::string_view key,
                                         std::string_view label);

// True when some definition carries business attributes (bizAttrs present,
// not null, and not an empty list).
bool hasMetricBizAttrs(const nlohmann::json& body);
// Business-attribute checks of every definition; reads the attribute
// configuration through client once, and only when hasMetricBizAttrs.
Status validateMetricDefinitionBizAttrs(metricAttrConfigGetter& client, const nlohmann::json& body);
Status validateMetricBizAttrValues(const nlohmann::json& definition,
                                   const std::vector<BizAttrConfig>& config);

// The attribute configuration from a MetricAttrConfig response, in list
// order; entries without a name are dropped. No list at all gives an empty
// configuration.
Result<std::vector<BizAttrConfig>> parseMetricTemplateBizAttrs(std::string_view response);
// The list under data/list/items/records/configs (objects under those keys
// searched the same way, depth first), else nullptr.
const nlohmann::json* firstJSONArray(const nlohmann::json& container);
// The first list met depth first (object members in key order), else nullptr.
const nlohmann::json* findFirstJSONArray(const nlohmann::json& value);
// Lenient truth: boolean; number not 0; text 1/y/yes/true/是 (trimmed, any
// case); anything else false.
bool metricTemplateBoolValue(const nlohmann::json* value);

}  // namespace zururirodo::commands
