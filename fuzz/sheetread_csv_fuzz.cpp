// libFuzzer target: arbitrary bytes as a CSV file. Besides surviving every
// input, a parsed UTF-8 file must give the same records back when they are
// written out again fully quoted, up to the one change Go's rules make: a
// line end "\r\n" inside a quoted field reads as "\n" (a field can hold
// "\r\n" only when the input had "\r\r\n").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "sheetread/sheetread.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

Records recordsOf(const zururirodo::sheetread::Workbook& wb) {
  Records out;
  for (const auto& row : wb.Sheets.at(0).Rows) out.emplace_back(row.begin(), row.end());
  return out;
}

std::string crlfToLF(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

std::string quoteAll(const Records& records) {
  std::string out;
  for (const auto& rec : records) {
    for (std::size_t i = 0; i < rec.size(); ++i) {
      if (i > 0) out += ',';
      out += '"';
      for (char c : rec[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zururirodo::sheetread;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Zip or OLE2 content would go to the workbook readers.
  if (DetectFormat(input.substr(0, 512), "fuzz.csv") != Format::CSV) return 0;
  Limits limits;
  limits.MaxCells = 1 << 20;
  auto wb = ReadMemory(input, "fuzz.csv", limits);
  if (!wb) return 0;
  if (wb->Sheets.size() != 1 || wb->Sheets[0].Name != "CSV") __builtin_trap();
  if (!zururirodo::text::validUTF8(input) || input.starts_with("\xEF\xBB\xBF")) return 0;
  const Records first = recordsOf(*wb);
  Records want = first;
  for (auto& rec : want) {
    for (auto& f : rec) f = crlfToLF(f);
  }
  auto again = ReadMemory(quoteAll(first), "again.csv", limits);
  if (!again || recordsOf(*again) != want) __builtin_trap();
  return 0;
}
