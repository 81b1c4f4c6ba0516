#pragma once
// What a customer header that maps to no template column most probably
// meant: a hint for the reviewer, never a mapping (the synonym table stays
// as it is).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metrictemplate/normalize.h"

namespace zururirodo::metrictemplate {

// The standard column header probably means, or nothing. Tried in order on
// comparison keys: a column of the same key; the longest column name the
// header contains; the one column whose name contains the header; a common
// word (负责人→责任人, 口径→业务口径, 主题→指标主题名称, 维度→适用维度, ...); the
// nearest column name by edit distance (at most a third of its length).
std::optional<std::string> droppedColumnSuggestion(std::string_view header);

// One hint per dropped column, in the order given.
std::vector<DroppedColumnHint> droppedColumnHints(const std::vector<std::string>& dropped);

}  // namespace zururirodo::metrictemplate
