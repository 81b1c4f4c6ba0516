// libFuzzer target: arbitrary bytes as a BIFF2–BIFF8 record stream (what the
// compound file holds, or a raw Excel 2.x–4.0 worksheet file): shared
// strings across CONTINUE records, cells, formula results, substreams.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sheetread/internal.h"
#include "sheetread_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zururirodo::sheetread;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const detail::Caps caps = detail::resolve(fuzzLimits());
  Workbook wb;
  if (detail::readBIFF(wb, input, "fuzz.xls", caps)) checkWorkbook(wb);
  return 0;
}
