/*
 * Screens metric definition requests before they go out and rewrites the filter inside their JSON
 * bodies. The request path decides whether a body is in scope, and a body outside it passes
 * untouched. For one in scope, the dimensions a filter may name come from the body itself or from
 * metric details read through the client, and the filter is first normalized and then checked
 * against them. Composite formulas take a separate route: the bracketed references are pulled out
 * and the subType of each is read before the formula is accepted.
 */
#include "commands/internal/metric_refs.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <array>

#include "base/text.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "commands/internal/metric_checks.h"
#include "jsonx/jsonx.h"
#include "webfilter/webfilter.h"

namespace zururirodo::commands {

using nlohmann::json;

namespace {

constexpr std::string_view kMetricsPrefix = "/api/metric-platform/metrics/";
constexpr std::array<std::string_view, 3> kDefinitionSegments = {
    "atomic-metrics", "composite-metrics", "derived-metrics"};
constexpr std::string_view kCompositeSegment = "composite-metrics";

// One static null lets valueOr hand out a reference for a missing key without tying it to a
// temporary.
const json& nullJSON() {
  static const json value;
  return value;
}

// The value at key, or null.
const json& valueOr(const json& obj, std::string_view key) {
  const json* v = field(obj, key);
  return v == nullptr ? nullJSON() : *v;
}

// An explicit null counts as no filter, so {"filter": null} takes the same route as a body without
// the key.
bool hasFilter(const json& body) {
  const json* filter = field(body, "filter");
  return filter != nullptr && !filter->is_null();
}

// The path without its query, trimmed.
std::string_view definitionPath(std::string_view path) {
  // The query is cut before trimming, so a blank standing just before the '?' goes too.
  if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  return text::trimSpace(path);
}

// path is the collection of segment or lies below it.
bool isUnderSegment(std::string_view path, std::string_view segment) {
  std::string collection = std::string(kMetricsPrefix) + std::string(segment);
  if (path == collection) return true;
  // The character after the collection must be a slash: ".../atomic-metrics/m1" passes, while
  // ".../atomic-metrics-old" shares the prefix but has '-' there and fails. The size test comes
  // first so that the index stays in range.
  return path.size() > collection.size() && text::startsWith(path, collection) &&
         path[collection.size()] == '/';
}

bool appliesTo(std::string_view method, std::string_view path, std::string_view body,
               bool compositeOnly) {
  // The gate for the three body checks at the end. Method case is ignored, and a blank body is
  // left alone because there is no JSON to parse.
  if (!text::equalFold(text::trimSpace(method), "POST")) return false;
  if (compositeOnly ? !isCompositeMetricDefinitionPath(path) : !isMetricDefinitionPath(path)) {
    return false;
  }
  return !text::isBlank(body);
}

// Detail reads are believed only after their success envelope passed: a
// failed read must not count as a metric without applicableDims or subType.
// action names the read; its failures read "<action>失败: <reason>", the
// same form for a failed run and a refused answer.
Result<json> readMetricDetail(metricDetailGetter& client, std::string_view id,
                              const std::string& action, const std::string& parsePrefix) {
  auto resp = client.GetMetric(id);
  if (!resp) return failWrap(action + "失败: ", resp.error());
  // Parsing comes before the envelope check, so an unreadable answer is reported under parsePrefix
  // and a readable refusal under action.
  auto parsed = unwrapEvalResult(*resp);
  if (!parsed) return failWrap(parsePrefix, parsed.error());
  if (auto ok = ensureMutationOK(action, *resp); !ok) return std::unexpected(ok.error());
  return unwrapAPIResponse(*parsed);
}

// Captures the text between '[' and the next ']': "[m1] + [ m2 ]" yields "m1" and " m2 ", blanks
// included. "[]" does not match, since at least one character is required.
const RE2& compositeReferencePattern() {
  // Built on first use and kept for the process; never destroyed, so no
  // ordering issue at exit.
  static const RE2* const pattern = new RE2(R"(\[([^\]]+)\])");
  return *pattern;
}

}  // namespace

// ---- filters ---------------------------------------------------------------

bool isBusinessCondition(const json& body) {
  const json* setting = field(body, "deriveSetting");
  if (setting == nullptr) return false;
  const json* advValue = field(*setting, "advValue");
  std::string advType = stringValue(field(*setting, "advType"));
  // The nested advType is consulted only when the outer one is empty. An outer "OTHER" therefore
  // wins over a nested "BIZ_CONDITION", and the result is false.
  if (advType.empty() && advValue != nullptr) advType = stringValue(field(*advValue, "advType"));
  return text::equalFold(advType, "BIZ_CONDITION");
}

// Adds to ids without clearing it, and adds nothing for a value that is not an array. The visiting
// order does not matter because the set sorts its members.
void collectApplicableDimIDs(const json& value, std::set<std::string>& ids) {
  if (!value.is_array()) return;
  // Lists still to visit; subs are walked without recursion.
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* list = pending.back();
    pending.pop_back();
    for (const json& item : *list) {
      if (item.is_string()) {
        std::string id = text::trim(item.get_ref<const std::string&>());
        if (!id.empty()) ids.insert(std::move(id));
        continue;
      }
      if (!item.is_object()) continue;
      std::string id = stringValue(field(item, "fdId"));
      // An object without an fdId adds nothing itself, but its subs are still visited.
      if (!id.empty()) ids.insert(std::move(id));
      const json* subs = field(item, "subs");
      if (subs != nullptr && subs->is_array()) pending.push_back(subs);
    }
  }
}

// Asks for usable ids, not for a non-empty array: [{"fdId": ""}] gives false, so callers fall back
// to another source.
bool hasApplicableDimIDs(const json& value) {
  std::set<std::string> ids;
  collectApplicableDimIDs(value, ids);
  return !ids.empty();
}

Status validateFilterFieldIDs(const json& filter, const json& dimSource) {
  std::set<std::string> allowed;
  collectApplicableDimIDs(dimSource, allowed);
  // With no known dimensions there is nothing to check against, so any filter passes.
  if (allowed.empty()) return {};
  std::set<std::string> unknown;  // sorted by byte, each once
  for (std::string& id : webfilter::ConditionFieldIDs(filter)) {
    // With allowed {a, b} and filter fields c, a, c, the message names c once.
    if (!allowed.contains(id)) unknown.insert(std::move(id));
  }
  if (unknown.empty()) return {};
  return fail(fmt::format("filter 引用了 applicableDims 中不存在的 fdId: {}",
                          fmt::join(unknown, ", ")));
}

Status normalizeMetricDefinitionFilter(json& body, const json& fieldSource,
                                       const json& dimSource) {
  // Without a filter there is nothing to rewrite, which is an error just for a business condition.
  if (!hasFilter(body)) {
    if (isBusinessCondition(body)) return fail("BIZ_CONDITION 衍生指标必须提供顶层 filter");
    return {};
  }
  json& filter = body["filter"];
  if (auto ok = webfilter::NormalizeDefinition(filter, fieldSource); !ok) return ok;
  // The ids are checked after normalization, so the test covers the filter in the form that will
  // be sent.
  return validateFilterFieldIDs(filter, dimSource);
}

Status validateMetricDefinitionFilter(json& body) {
  // The body's own dimensions serve both roles here. If they are missing, both sources are null
  // and the id check lets the filter through.
  const json& dims = valueOr(body, "applicableDims");
  return normalizeMetricDefinitionFilter(body, dims, dims);
}

// ---- metric details and references -----------------------------------------

Result<json> getMetricDetail(metricDetailGetter& client, std::string_view id) {
  // The action text carries no verdict, because readMetricDetail appends it: a failed run for m1
  // reads "读取指标 m1 的 applicableDims 失败: <reason>".
  return readMetricDetail(client, id, fmt::format("读取指标 {} 的 applicableDims ", id),
                          fmt::format("解析指标 {} 详情失败: ", id));
}

std::vector<std::string> extractCompositeMetricReferenceIDs(std::string_view formula) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  re2::StringPiece input(formula.data(), formula.size());
  std::string captured;
  // Each match moves input past itself, which is what ends the loop. "[a]+[ b ]*[a]" returns a, b:
  // trimmed, without repeats and in order of first appearance.
  while (RE2::FindAndConsume(&input, compositeReferencePattern(), &captured)) {
    std::string id = text::trim(captured);
    if (id.empty() || seen.contains(id)) continue;
    seen.insert(id);
    ids.push_back(std::move(id));
  }
  return ids;
}

// ---- metric definition paths -----------------------------------------------

bool isMetricDefinitionPath(std::string_view path) {
  std::string_view p = definitionPath(path);
  for (std::string_view segment : kDefinitionSegments) {
    if (isUnderSegment(p, segment)) return true;
  }
  return false;
}

bool isCompositeMetricDefinitionPath(std::string_view path) {
  return isUnderSegment(definitionPath(path), kCompositeSegment);
}

std::string metricIDFromDefinitionPath(std::string_view path) {
  std::string_view p = definitionPath(path);
  for (std::string_view segment : kDefinitionSegments) {
    std::string prefix = std::string(kMetricsPrefix) + std::string(segment) + "/";
    if (!text::startsWith(p, prefix)) continue;
    std::string_view rest = p.substr(prefix.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view id = rest.substr(0, rest.find('/'));
    // "save-precheck" sits where an id would but is not one. Going on to the other segments finds
    // no match for the same path, so the result is empty.
    if (id.empty() || id == "save-precheck") continue;
    return std::string(id);
  }
  return "";
}

// ---- bodies passed through `fetch` -----------------------------------------

Result<std::string> normalizeFetchMetricBody(metricDetailGetter& client, std::string_view method,
                                             std::string_view path, const std::string& body) {
  // Bodies out of scope, and those without a filter, come back as the caller's exact text. Once a
  // filter is present the result is a new serialization of the parsed object.
  if (!appliesTo(method, path, body, false)) return body;
  auto parsed = jsonx::parseObject(body);
  if (!parsed) return failWrap("解析指标请求体 JSON 失败: ", parsed.error());
  json& object = *parsed;
  const bool bizCondition = isBusinessCondition(object);
  if (!hasFilter(object)) {
    if (bizCondition) return fail("BIZ_CONDITION 衍生指标必须提供顶层 filter");
    return body;
  }

  // Sources are copies: the filter is rewritten in place inside object.
  const json bodyDims = valueOr(object, "applicableDims");
  // Both sources start from the body and then part ways: fieldSource is replaced by each detail
  // read, dimSource only while it holds no ids.
  json fieldSource = bodyDims;
  json dimSource = bodyDims;

  std::string id = metricIDFromDefinitionPath(path);
  // An id in the path wins over metricId in the body. With neither, no detail of the metric itself
  // is read.
  if (id.empty()) id = stringValue(field(object, "metricId"));
  if (!id.empty()) {
    auto detail = getMetricDetail(client, id);
    if (!detail) return std::unexpected(detail.error());
    fieldSource = valueOr(*detail, "applicableDims");
    if (!hasApplicableDimIDs(bodyDims)) dimSource = fieldSource;
  }

  if (bizCondition) {
    std::string base = stringValue(field(object, "baseMetricId"));
    if (base.empty()) {
      return fail("BIZ_CONDITION 衍生指标必须提供 baseMetricId，才能校验 filter.fdId");
    }
    auto detail = getMetricDetail(client, base);
    if (!detail) return std::unexpected(detail.error());
    fieldSource = valueOr(*detail, "applicableDims");
    // This tests dimSource, not bodyDims, so ids found on the metric itself are kept. If body and
    // metric m1 list none and base b1 lists d1 and d2, both sources end up as those of b1.
    if (!hasApplicableDimIDs(dimSource)) dimSource = fieldSource;
  }

  if (auto ok = normalizeMetricDefinitionFilter(object, fieldSource, dimSource); !ok) {
    return std::unexpected(ok.error());
  }
  auto text = jsonx::write(object);
  if (!text) return failWrap("序列化规范化指标请求体失败: ", text.error());
  return text;
}

Status validateFetchMetricDefinitionFields(metricAttrConfigGetter& client, std::string_view method,
                                           std::string_view path, std::string_view body) {
  if (!appliesTo(method, path, body, false)) return {};
  auto parsed = jsonx::parseObject(body);
  if (!parsed) return failWrap("解析指标请求体 JSON 失败: ", parsed.error());
  // The payload check needs no client, so it runs first and a malformed definition fails before
  // the attribute check that does.
  if (auto ok = validateMetricDefinitionPayload(*parsed); !ok) return ok;
  return validateMetricDefinitionBizAttrs(client, *parsed);
}

Status validateCompositeMetricReferenceTypes(metricDetailGetter& client, std::string_view method,
                                             std::string_view path, std::string_view body) {
  if (!appliesTo(method, path, body, true)) return {};
  auto parsed = jsonx::parseObject(body);
  if (!parsed) return failWrap("解析复合指标请求体 JSON 失败: ", parsed.error());
  const std::vector<std::string> ids =
      extractCompositeMetricReferenceIDs(stringValue(field(*parsed, "formula")));
  std::vector<std::string> rejected;
  for (const std::string& id : ids) {
    auto detail = readMetricDetail(client, id, fmt::format("读取复合指标引用 {} 的类型", id),
                                   fmt::format("解析复合指标引用 {} 的详情失败: ", id));
    // A failed read ends the check at once, while references of the wrong type are collected so
    // that one message can name them together.
    if (!detail) return std::unexpected(detail.error());
    const std::string subType = text::toUpper(stringValue(field(*detail, "subType")));
    // Without a subType the reference can be neither accepted nor rejected, so the check stops
    // here.
    if (subType.empty()) {
      return fail(fmt::format("复合指标引用 {} 未返回 subType，无法确认引用类型", id));
    }
    if (subType == "ATOMIC" || subType == "COMPOSITE") continue;
    // The name is preferred over the id in the message: "m3(DERIVED)" appears when m3 has no name.
    std::string name = stringValue(field(*detail, "name"));
    rejected.push_back(fmt::format("{}({})", name.empty() ? id : name, subType));
  }
  if (rejected.empty()) return {};
  return fail(fmt::format("复合指标计算公式只能引用原子指标或复合指标，不支持引用: {}",
                          fmt::join(rejected, "、")));
}

}  // namespace zururirodo::commands
