// libFuzzer target: arbitrary bytes as an xlsx workbook. Whatever the input,
// the reader must end in a workbook or an error: no crash, no hang, no
// memory blow-up, and every cell text must stay readable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sheetread/sheetread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zururirodo::sheetread;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Legacy .xls goes to freexl, which reads from a file; not this target's job.
  if (DetectFormat(input.substr(0, 512), "fuzz.xlsx") != Format::XLSX) return 0;
  // Tighter caps than the defaults keep every run fast; the code paths are
  // the same.
  Limits limits;
  limits.MaxTotalBytes = 32 << 20;
  limits.MaxCells = 1 << 20;
  limits.MaxCellBytes = 1 << 16;
  auto wb = ReadMemory(input, "fuzz.xlsx", limits);
  if (!wb) return 0;
  std::size_t bytes = 0;
  for (const auto& sheet : wb->Sheets) {
    for (const auto& row : sheet.Rows) {
      // Trailing empty cells are never kept.
      if (!row.empty() && row.back().empty()) __builtin_trap();
      for (std::string_view cell : row) {
        for (char c : cell) bytes += static_cast<unsigned char>(c);
      }
    }
    // Nor blank rows after the last content.
    if (!sheet.Rows.empty() && sheet.Rows.back().empty()) __builtin_trap();
  }
  // Touching every byte lets the sanitizers catch a view into freed memory.
  static volatile std::size_t sink;
  sink = bytes;
  return 0;
}
