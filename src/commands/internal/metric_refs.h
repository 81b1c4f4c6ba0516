#pragma once
// Checks on the references a metric definition makes before it is sent: its
// row filter (normalized into the form the platform's web pages display, and
// limited to the metric's applicable dimensions), the filter a
// business-condition derived metric must carry, and the metrics a composite
// formula may reference. The same checks guard metric definition bodies
// passed through `fetch`, so definitions written by hand meet the rules the
// dedicated commands enforce.
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/internal/api_client.h"

namespace zururirodo::commands {

// ---- filters ---------------------------------------------------------------

// Normalizes body["filter"] in place with fieldSource as the field-metadata
// source and checks its field IDs against dimSource. A business-condition
// derived metric must carry a filter; any other body without one passes
// unchanged. Pass a null value for a missing source.
Status normalizeMetricDefinitionFilter(nlohmann::json& body, const nlohmann::json& fieldSource,
                                       const nlohmann::json& dimSource);
// normalizeMetricDefinitionFilter with the body's own applicableDims as both
// sources.
Status validateMetricDefinitionFilter(nlohmann::json& body);

// deriveSetting.advType (or else deriveSetting.advValue.advType) is
// BIZ_CONDITION, trimmed, in any case.
bool isBusinessCondition(const nlohmann::json& body);

// Every field the filter's conditions name must be among the IDs of
// dimSource; an empty dimSource allows anything.
Status validateFilterFieldIDs(const nlohmann::json& filter, const nlohmann::json& dimSource);

// Adds the field IDs of an applicableDims value to ids: the fdId of each
// object item and, at any depth, of its subs; each text item itself.
// Anything that is not a list adds nothing.
void collectApplicableDimIDs(const nlohmann::json& value, std::set<std::string>& ids);
bool hasApplicableDimIDs(const nlohmann::json& value);

// ---- metric details and references -----------------------------------------

// The result object of the metric's detail (data, else response, else the
// whole answer). A read, parse or envelope failure names the metric.
Result<nlohmann::json> getMetricDetail(metricDetailGetter& client, std::string_view id);

// The IDs a composite formula references as [id]: trimmed, non-empty, in
// order of first appearance, each once.
std::vector<std::string> extractCompositeMetricReferenceIDs(std::string_view formula);

// ---- metric definition paths -----------------------------------------------
//
// The query after the first "?" is ignored and the rest trimmed.

// One of the atomic/composite/derived metric collections, or any path below
// one of them.
bool isMetricDefinitionPath(std::string_view path);
// The composite metric collection, or any path below it.
bool isCompositeMetricDefinitionPath(std::string_view path);
// The metric ID an item path names (".../atomic-metrics/m1/validate-update-
// impact" gives m1); empty for collection and save-precheck paths.
std::string metricIDFromDefinitionPath(std::string_view path);

// ---- bodies passed through `fetch` -----------------------------------------
//
// Each applies only to POST (trimmed, any case) to a metric definition path
// with a non-blank body; anything else passes untouched.

// The body to send: unchanged, byte for byte, when it carries no filter;
// otherwise re-serialized compact with keys sorted and the filter
// normalized. Field metadata comes from the stored metric when the path or
// body names one (and from the base metric of a business-condition derived
// metric); allowed field IDs from the body when it lists any.
Result<std::string> normalizeFetchMetricBody(metricDetailGetter& client, std::string_view method,
                                             std::string_view path, const std::string& body);
// The name/engName/desc and business-attribute checks of metric definitions.
Status validateFetchMetricDefinitionFields(metricAttrConfigGetter& client, std::string_view method,
                                           std::string_view path, std::string_view body);
// A composite formula may reference only atomic and composite metrics; each
// referenced metric is read once, in formula order.
Status validateCompositeMetricReferenceTypes(metricDetailGetter& client, std::string_view method,
                                             std::string_view path, std::string_view body);

}  // namespace zururirodo::commands
