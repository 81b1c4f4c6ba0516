#pragma once
// Row maps written as literals in the normalizer tests.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "metrictemplate/internal/row_model.h"

namespace zrtest {

using Cells = std::initializer_list<std::pair<std::string_view, std::string_view>>;

inline zururirodo::metrictemplate::RowMap rowOf(Cells cells) {
  zururirodo::metrictemplate::RowMap row;
  for (const auto& [key, value] : cells) row.set(key, std::string(value));
  return row;
}

// The stored cells by name, for whole-row comparisons.
inline std::map<std::string, std::string> cellsOf(const zururirodo::metrictemplate::RowMap& row) {
  std::map<std::string, std::string> out;
  for (const auto& [id, value] : row.entries()) {
    out.emplace(std::string(zururirodo::metrictemplate::columnName(id)), value);
  }
  return out;
}

}  // namespace zrtest
