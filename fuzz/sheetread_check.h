#pragma once
// What every sheet-reader fuzz target asks of a workbook that was read: no
// trailing empty cells, no blank rows after the last content, and every
// cell text readable (touching each byte lets the sanitizers catch a view
// into freed memory).
#include <cstddef>
#include <string_view>

#include "sheetread/sheetread.h"

inline void checkWorkbook(const zururirodo::sheetread::Workbook& wb) {
  std::size_t bytes = 0;
  for (const auto& sheet : wb.Sheets) {
    for (const auto& row : sheet.Rows) {
      if (!row.empty() && row.back().empty()) __builtin_trap();
      for (std::string_view cell : row) {
        for (char c : cell) bytes += static_cast<unsigned char>(c);
      }
    }
    if (!sheet.Rows.empty() && sheet.Rows.back().empty()) __builtin_trap();
  }
  static volatile std::size_t sink;
  sink = bytes;
}

// Tighter caps than the defaults keep every run fast; the code paths are
// the same.
inline zururirodo::sheetread::Limits fuzzLimits() {
  zururirodo::sheetread::Limits limits;
  limits.MaxTotalBytes = 32 << 20;
  limits.MaxCells = 1 << 20;
  limits.MaxCellBytes = 1 << 16;
  return limits;
}
