// libFuzzer target: arbitrary bytes as an xlsx workbook. Whatever the input,
// the reader must end in a workbook or an error: no crash, no hang, no
// memory blow-up, and every cell text must stay readable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sheetread_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zururirodo::sheetread;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Legacy .xls has targets of its own.
  if (DetectFormat(input.substr(0, 512), "fuzz.xlsx") != Format::XLSX) return 0;
  auto wb = ReadMemory(input, "fuzz.xlsx", fuzzLimits());
  if (wb) checkWorkbook(*wb);
  return 0;
}
