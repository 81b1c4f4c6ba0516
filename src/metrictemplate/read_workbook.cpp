#include "metrictemplate/internal/read_workbook.h"

#include <algorithm>

#include "metrictemplate/internal/header_map.h"
#include "metrictemplate/scan_references.h"

namespace zururirodo::metrictemplate {

Result<sheetread::Workbook> readWorkbook(const std::string& path) {
  Result<sheetread::Workbook> book = sheetread::Read(path);
  if (!book) return book;
  std::vector<sheetread::Sheet>& sheets = book->Sheets;
  if (sheets.empty()) return fail("Excel 中没有工作表");
  std::erase_if(sheets, [](const sheetread::Sheet& s) { return s.Rows.empty(); });
  if (sheets.empty()) return fail("Excel 中没有可读取的数据");
  return book;
}

Result<ReferenceNames> ScanReferences(const std::string& inputPath,
                                      const std::vector<metriccontract::BizAttrConfig>& bizAttrs) {
  Result<sheetread::Workbook> book = readWorkbook(inputPath);
  if (!book) return fail(book.error());
  return scanReferencesInSheets(book->Sheets, bizAttrs);
}

}  // namespace zururirodo::metrictemplate
