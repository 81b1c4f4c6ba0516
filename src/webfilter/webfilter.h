#pragma once
// WebFilterData: the filter tree (condition / operator / composition nodes)
// that the platform's web pages edit and display. Hand-written filters are
// brought into the one form those pages accept: negations folded down to the
// conditions, alias filter types replaced, field metadata filled in, and
// anything the pages cannot show rejected with a message naming the place in
// the tree ("filter.value[2].value.fdId ...").
//
// All operations work in place on the caller's tree and stop at the first
// problem; after a failure the tree may be partly rewritten and should be
// discarded. Trees of any depth are handled without recursion.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zururirodo::webfilter {

// Folds negations, upper-cases and de-aliases filter types, empties the
// filterValue of IS_NULL/NOT_NULL, lower-cases operators; then validates.
Status Normalize(nlohmann::json& filter);

// Normalize, then fills the field metadata (dsId, name, fdType, metaType) of
// every condition from fields (the metric's applicableDims: a list of
// objects with fdId and nested subs; anything else is an empty source) and
// requires all four on every condition.
Status NormalizeDefinition(nlohmann::json& filter, const nlohmann::json& fields);
// No metadata source: every condition must carry the four keys itself.
Status NormalizeDefinition(nlohmann::json& filter);

// Checks without changing anything.
Status Validate(const nlohmann::json& filter);

// Parses text and normalizes the result (which must be an object).
Result<nlohmann::json> ParseAndValidate(std::string_view text);

// The trimmed non-empty fdId of every condition, depth first in tree order,
// duplicates kept. No validation.
std::vector<std::string> ConditionFieldIDs(const nlohmann::json& filter);

}  // namespace zururirodo::webfilter
