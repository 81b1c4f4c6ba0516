/*
 * Checks metric definitions before they are sent: names, descriptions and business attributes. A
 * body is either one definition or a batch under "metrics", and metricDefinitionBodies turns both
 * into one list of pointers, so the same checks run over either form. The identity checks need
 * nothing but the body; the attribute checks also need the platform's configuration, which
 * parseMetricTemplateBizAttrs reads from a response whose list may sit under various keys. The
 * first failure ends a check and is returned as its error.
 */
#include "commands/internal/metric_checks.h"

#include <fmt/format.h>

#include <map>

#include "base/text.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"

namespace zururirodo::commands {

using nlohmann::json;
namespace mc = metriccontract;

// The pointers lead into body, so body must outlive the result and stay unmodified while it is
// used. The mere presence of "metrics" selects the batch form: a null or empty list there is an
// error, not a fallback to a single definition.
Result<std::vector<const json*>> metricDefinitionBodies(const json& body) {
  const json* metrics = field(body, "metrics");
  if (metrics == nullptr) return std::vector<const json*>{&body};
  if (!metrics->is_array() || metrics->empty()) {
    return fail("批量指标 metrics 必须是非空数组");
  }
  std::vector<const json*> out;
  out.reserve(metrics->size());
  for (std::size_t i = 0; i < metrics->size(); ++i) {
    const json& item = (*metrics)[i];
    if (!item.is_object()) return fail(fmt::format("metrics[{}] 必须是对象", i));
    out.push_back(&item);
  }
  return out;
}

// Returns the trimmed text, so a value of blanks only fails as empty, and the callers' length
// limits do not count surrounding blanks.
Result<std::string> requiredMetricString(const json& definition, std::string_view key,
                                         std::string_view label) {
  const json* v = field(definition, key);
  if (v == nullptr || v->is_null()) return fail(fmt::format("{} {} 不能为空", label, key));
  if (!v->is_string()) return fail(fmt::format("{} {} 必须是字符串", label, key));
  std::string t = text::trim(v->get_ref<const std::string&>());
  if (t.empty()) return fail(fmt::format("{} {} 不能为空", label, key));
  return t;
}

// Name and desc are required, while engName may be absent or null. Lengths are counted in UTF-16
// units, not bytes: a common Chinese character counts as one although it takes three bytes in
// UTF-8, and an emoji outside the basic plane counts as two.
Status validateMetricIdentityFields(const json& definition) {
  auto name = requiredMetricString(definition, "name", "指标名称");
  if (!name) return std::unexpected(name.error());
  if (mc::UTF16Length(*name) > mc::MetricNameMaxLength) {
    return fail(fmt::format("指标名称 name 不能超过 {} 个字符", mc::MetricNameMaxLength));
  }
  if (!mc::IsMetricName(*name)) return fail("指标名称 name 只能包含中文、英文字母、数字和下划线");

  if (const json* eng = field(definition, "engName"); eng != nullptr && !eng->is_null()) {
    if (!eng->is_string()) return fail("英文名称 engName 必须是字符串");
    const std::string_view t = text::trimSpace(eng->get_ref<const std::string&>());
    if (mc::UTF16Length(t) > mc::MetricEngNameMaxLength) {
      return fail(fmt::format("英文名称 engName 不能超过 {} 个字符", mc::MetricEngNameMaxLength));
    }
    if (!mc::IsEngName(t)) return fail("英文名称 engName 只能包含英文字母、数字和下划线");
  }

  auto desc = requiredMetricString(definition, "desc", "业务口径");
  if (!desc) return std::unexpected(desc.error());
  if (mc::UTF16Length(*desc) > mc::MetricDescMaxLength) {
    return fail(fmt::format("业务口径 desc 不能超过 {} 个字符", mc::MetricDescMaxLength));
  }
  return {};
}

namespace {

// Runs check on every definition; the first failure ends the run and, when
// the body holds several definitions, names the failing one.
template <class Check>
Status forEachDefinition(const std::vector<const json*>& definitions, Check check) {
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    Status st = check(*definitions[i]);
    if (st) continue;
    if (definitions.size() == 1) return st;
    return failWrap(fmt::format("metrics[{}]: ", i), st.error());
  }
  return {};
}

// A bizAttrs of the wrong type counts as present, so that validateMetricBizAttrValues gets to
// reject it. "x" gives true and later the error that a list is needed; [] and null give false and
// need no configuration.
bool definitionHasBizAttrs(const json& definition) {
  const json* attrs = field(definition, "bizAttrs");
  return attrs != nullptr && !attrs->is_null() && (!attrs->is_array() || !attrs->empty());
}

bool anyDefinitionHasBizAttrs(const std::vector<const json*>& definitions) {
  for (const json* d : definitions) {
    if (definitionHasBizAttrs(*d)) return true;
  }
  return false;
}

}  // namespace

Status validateMetricDefinitionPayload(const json& body) {
  auto definitions = metricDefinitionBodies(body);
  if (!definitions) return std::unexpected(definitions.error());
  return forEachDefinition(*definitions, validateMetricIdentityFields);
}

// A malformed batch gives false here and its error is lost, so validateMetricDefinitionPayload has
// to run first to report it.
bool hasMetricBizAttrs(const json& body) {
  auto definitions = metricDefinitionBodies(body);
  return definitions && anyDefinitionHasBizAttrs(*definitions);
}

Status validateMetricDefinitionBizAttrs(metricAttrConfigGetter& client, const json& body) {
  auto definitions = metricDefinitionBodies(body);
  if (!definitions) return std::unexpected(definitions.error());
  // Without attributes in any definition the platform is not asked at all; otherwise one read
  // serves the whole batch.
  if (!anyDefinitionHasBizAttrs(*definitions)) return {};
  auto response = client.MetricAttrConfig();
  if (!response) return failWrap("读取指标业务属性配置失败: ", response.error());
  auto config = parseMetricTemplateBizAttrs(*response);
  if (!config) return std::unexpected(config.error());
  // A refused read must not pass for an empty configuration, which would
  // skip every attribute check.
  if (auto ok = ensureMutationOK("读取指标业务属性配置", *response); !ok) {
    return std::unexpected(ok.error());
  }
  return forEachDefinition(*definitions, [&](const json& definition) {
    return validateMetricBizAttrValues(definition, *config);
  });
}

// Checks the shape of each attribute, then the length of its first value against the configured
// type. An id the configuration does not know passes once its shape is right.
Status validateMetricBizAttrValues(const json& definition,
                                   const std::vector<BizAttrConfig>& config) {
  const json* attrs = field(definition, "bizAttrs");
  if (attrs == nullptr || attrs->is_null()) return {};
  if (!attrs->is_array()) return fail("指标业务属性 bizAttrs 必须是数组");

  std::map<std::string, const BizAttrConfig*, std::less<>> byID;
  // The map points into config rather than copying it. When two entries share a trimmed id, the
  // later one wins.
  for (const BizAttrConfig& entry : config) byID[text::trim(entry.ID)] = &entry;

  for (std::size_t i = 0; i < attrs->size(); ++i) {
    const json& item = (*attrs)[i];
    if (!item.is_object()) return fail(fmt::format("指标业务属性 bizAttrs[{}] 必须是对象", i));
    const std::string id = stringValue(field(item, "id"));
    if (id.empty()) return fail(fmt::format("指标业务属性 bizAttrs[{}].id 不能为空", i));
    const json* values = field(item, "values");
    if (values == nullptr || !values->is_array()) {
      return fail(fmt::format("指标业务属性 bizAttrs[{}].values 必须是数组", i));
    }
    auto it = byID.find(id);
    if (it == byID.end()) continue;
    const BizAttrConfig& entry = *it->second;
    const std::size_t limit = mc::BizAttrMaxLength(entry.ValueType);
    // A limit of 0 means the type has no length limit, and an empty list or a null first value
    // leaves nothing to measure. These cases skip the string test below as well.
    if (limit == 0 || values->empty() || (*values)[0].is_null()) continue;
    const json& first = (*values)[0];
    if (!first.is_string()) {
      return fail(fmt::format("指标业务属性 bizAttrs[{}].values[0] 必须是字符串", i));
    }
    if (mc::UTF16Length(first.get_ref<const std::string&>()) > limit) {
      std::string name = text::trim(entry.Name);
      if (name.empty()) name = id;
      return fail(fmt::format("指标业务属性 {} 不能超过 {} 个字符", name, limit));
    }
  }
  return {};
}

// Key order decides, not position in the text: {"list":[1],"data":{"items":[2]}} gives [2],
// because data is searched to its full depth before list is tried. Objects under other keys are
// not entered.
const json* firstJSONArray(const json& container) {
  for (const char* key : {"data", "list", "items", "records", "configs"}) {
    const json* v = field(container, key);
    if (v == nullptr) continue;
    if (v->is_array()) return v;
    if (v->is_object()) {
      if (const json* found = firstJSONArray(*v)) return found;
    }
  }
  return nullptr;
}

// The wider fallback for when the known keys lead nowhere: it enters objects under any key, depth
// first. Members are visited in sorted key order, so {"b":[1],"a":{"z":[2]}} gives [2].
const json* findFirstJSONArray(const json& value) {
  if (value.is_array()) return &value;
  if (value.is_object()) {
    for (const auto& member : value) {
      if (const json* found = findFirstJSONArray(member)) return found;
    }
  }
  return nullptr;
}

// Wider than boolValue: blanks around the text are ignored, and "y" and "yes" count as true too,
// so " Yes " is true here.
bool metricTemplateBoolValue(const json* value) {
  return lenientTruth(value, [](std::string_view s) {
    const std::string t = text::toLower(text::trimSpace(s));
    return t == "1" || t == "y" || t == "yes" || t == "true" || t == "是";
  });
}

Result<std::vector<BizAttrConfig>> parseMetricTemplateBizAttrs(std::string_view response) {
  auto parsed = unwrapEvalResult(response);
  if (!parsed) return failWrap("解析指标业务属性配置响应失败: ", parsed.error());
  // The list found below points into this copy, so container has to live until the loop ends.
  const json container = unwrapAPIResponse(*parsed);
  const json* list = firstJSONArray(container);
  if (list == nullptr) list = findFirstJSONArray(container);

  std::vector<BizAttrConfig> out;
  // A response without any list gives an empty configuration and no error, so a caller must tell a
  // refusal apart by other means.
  if (list == nullptr) return out;
  for (const json& item : *list) {
    if (!item.is_object()) continue;
    BizAttrConfig entry;
    entry.ID = stringValue(field(item, "id"));
    entry.Name = stringValue(field(item, "name"));
    // An entry without a name is dropped, but one without an id is kept.
    if (entry.Name.empty()) continue;
    entry.Description = stringValue(field(item, "description"));
    entry.ValueType = stringValue(field(item, "valueType"));
    if (const json* v = field(item, "defaultValue")) entry.DefaultValue = *v;
    // The first of the three keys that holds something other than null is taken, so
    // "optionValue":null still lets "options" supply the value.
    if (const json* v = firstNonNil(
            {field(item, "optionValue"), field(item, "options"), field(item, "values")})) {
      entry.OptionValue = *v;
    }
    entry.Required = metricTemplateBoolValue(field(item, "required"));
    const json* enabled = field(item, "enabled");
    // A missing "enabled" means enabled, but an explicit null goes through the truth test and
    // means disabled.
    entry.Enabled = enabled == nullptr || metricTemplateBoolValue(enabled);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zururirodo::commands
