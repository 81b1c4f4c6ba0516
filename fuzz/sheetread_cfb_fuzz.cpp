// libFuzzer target: arbitrary bytes as a legacy .xls file, the compound-file
// container first (header, FAT and DIFAT, directory, mini stream), then the
// records of the stream it yields. A workbook or an error, never a crash,
// a hang or a runaway allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sheetread_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zururirodo::sheetread;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (DetectFormat(input.substr(0, 512), "fuzz.xls") != Format::XLS) return 0;
  auto wb = ReadMemory(input, "fuzz.xls", fuzzLimits());
  if (wb) checkWorkbook(*wb);
  return 0;
}
