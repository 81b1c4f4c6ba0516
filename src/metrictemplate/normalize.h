#pragma once
// The template normalizer's entry point: a customer's Excel/CSV metric list
// in, the standard nine-sheet workbook and a JSON report out. Every platform
// lookup happens before the call (the command fills the resolver maps).
#include "base/error.h"
#include "metrictemplate/internal/row_model.h"
#include "metrictemplate/scan_references.h"

namespace zururirodo::metrictemplate {

// Reads, maps, normalizes and validates every row, then (unless CheckOnly)
// writes the workbook and, when ReportPath is set, the report. Problems in
// rows are never errors: they become statuses and diagnostics.
Result<Report> Normalize(const NormalizeOptions& options);

}  // namespace zururirodo::metrictemplate
