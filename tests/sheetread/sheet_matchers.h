#pragma once
// Workbooks as plain values, so tests compare whole sheets at once.
#include <string>
#include <utility>
#include <vector>

#include "sheetread/sheetread.h"

namespace zrtest {

using Rows = std::vector<std::vector<std::string>>;
using Sheets = std::vector<std::pair<std::string, Rows>>;

inline Sheets sheetsOf(const zururirodo::sheetread::Workbook& wb) {
  Sheets out;
  for (const auto& s : wb.Sheets) {
    Rows rows;
    for (const auto& r : s.Rows) rows.emplace_back(r.begin(), r.end());
    out.emplace_back(s.Name, std::move(rows));
  }
  return out;
}

}  // namespace zrtest
