#pragma once
// Reading a customer file for the normalizer. Kept apart from the header
// mapping so that code which only maps already-read sheets does not pull in
// the file reader.
#include <string>

#include "base/error.h"
#include "sheetread/sheetread.h"

namespace zururirodo::metrictemplate {

// The file's sheets in workbook order, sheets without rows left out. The
// returned Workbook owns the cell texts its Sheets point into. Reader errors
// come back unchanged; "Excel 中没有工作表" when the file has no sheet,
// "Excel 中没有可读取的数据" when no sheet has a row. A CSV keeps its one
// sheet even without rows.
Result<sheetread::Workbook> readWorkbook(const std::string& path);

}  // namespace zururirodo::metrictemplate
