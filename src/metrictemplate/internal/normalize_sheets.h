#pragma once
// The offline half of the normalizer: sheets already read and resolver maps
// already filled, through the row stages, the batch check, the output
// sheets and the report to the written files. Normalize drives it.
#include <vector>

#include "base/error.h"
#include "metrictemplate/internal/row_model.h"

namespace zururirodo::metrictemplate {

// "input 不能为空" / "out 不能为空" (without CheckOnly) for blank paths;
// "未识别到可处理的数据行" when no sheet yields a row.
Result<Report> normalizeSheets(const NormalizeOptions& options,
                               const std::vector<workbookRows>& workbook);

}  // namespace zururirodo::metrictemplate
