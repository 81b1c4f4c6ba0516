#pragma once
// Where a normalize run writes: the default workbook and report paths next to
// the input, and the refusal of paths that would overwrite the input or each
// other.
#include <string>
#include <string_view>

#include "base/error.h"

namespace zururirodo::metrictemplate {

struct OutputPaths {
  std::string OutputPath;  // may stay empty with check-only
  std::string ReportPath;  // may stay empty with check-only
};

// The trimmed out/report paths; unless checkOnly, blank ones get the
// defaults and paths that would overwrite the input, or each other, are
// refused (checkOutputPaths).
Result<OutputPaths> outputPaths(bool checkOnly, std::string_view out, std::string_view report,
                                std::string_view input);

// metrics.xlsx -> metrics.standard_metrics.xlsx, in the input's folder; a
// file name that is only an extension (.xlsx) gives
// standard_metrics.standard_metrics.xlsx.
std::string defaultMetricTemplateOut(std::string_view input);
// metrics.standard_metrics.xlsx -> metrics.standard_metrics.report.json.
std::string defaultMetricTemplateReport(std::string_view output);

// Refuses an output or report path that names the input file, and an output
// path that names the report file. Paths are compared resolved (absolute,
// symbolic links followed) and, where both exist, by device and inode, so
// ./a.xlsx vs a.xlsx, symbolic and hard links all count. Nothing is read or
// written.
Status checkOutputPaths(std::string_view input, std::string_view output, std::string_view report);

}  // namespace zururirodo::metrictemplate
