#include "metrictemplate/internal/read_workbook.h"

#include <algorithm>

namespace zururirodo::metrictemplate {

namespace {

// A CSV reads as its one sheet "CSV" (an xlsx or xls file is told apart by
// its content, so the name decides only for text).
bool isCSV(const std::string& path, const std::vector<sheetread::Sheet>& sheets) {
  return sheets.size() == 1 && sheets.front().Name == "CSV" &&
         sheetread::DetectFormat({}, path) == sheetread::Format::CSV;
}

}  // namespace

Result<sheetread::Workbook> readWorkbook(const std::string& path) {
  Result<sheetread::Workbook> book = sheetread::Read(path);
  if (!book) return book;
  std::vector<sheetread::Sheet>& sheets = book->Sheets;
  if (sheets.empty()) return fail("Excel 中没有工作表");
  // An empty CSV is no Excel problem: its one sheet stays, and the header
  // and row stages say what is missing.
  if (isCSV(path, sheets)) return book;
  std::erase_if(sheets, [](const sheetread::Sheet& s) { return s.Rows.empty(); });
  if (sheets.empty()) return fail("Excel 中没有可读取的数据");
  return book;
}

}  // namespace zururirodo::metrictemplate
