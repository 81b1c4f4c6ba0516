#pragma once
// The normalizer's report: its JSON form (fixed key order, documented
// omissions), the diagnostics with the expected form and an example taken
// from the column schema, and the report file.
#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/outfile.h"
#include "metrictemplate/internal/row_model.h"
#include "metrictemplate/schema.h"

namespace zururirodo::metrictemplate {

// JSON forms, keys in their fixed order (the Report's own is ReportJSON). Report: reportPath, sheetName,
// sheets, diagnostics and notes left out when empty; mappedColumns and
// remoteLookups always objects, droppedColumns always a list,
// requiredBizAttrs null when there are none. Diagnostic: expected and
// example left out when empty.
nlohmann::ordered_json sheetReportJSON(const SheetReport& sheet);
nlohmann::ordered_json diagnosticJSON(const Diagnostic& diagnostic);

// One TEMPLATE_MISSING_COLUMN diagnostic per required column the header
// map lacks (指标类型, 名称, 业务口径, 责任人, plus 适用维度 on 原子指标模板
// or 计算公式 on 复合指标模板). headerRow counts from 1.
void appendMissingColumnDiagnostics(Report& report, std::string_view sheetName, int headerRow,
                                    const HeaderMap& headerMap);
Diagnostic missingColumnDiagnostic(std::string_view sheetName, int row, std::string_view column);

// A row issue as a diagnostic; row counts from 1 in the customer sheet.
Diagnostic issueDiagnostic(std::string_view sheetName, int row, std::string_view code,
                           std::string_view column, std::string_view severity,
                           std::string_view message);
std::string diagnosticExpected(std::string_view column, const ColumnSchema& schema);
std::string diagnosticExample(std::string_view column, std::string_view example);

// Trimmed, empty texts and repeats dropped, first-occurrence order.
std::vector<std::string> uniqueStrings(std::span<const std::string> values);

// Writes the report as indented JSON plus a line feed. The file is written
// under a temporary name in the target folder and renamed into place, so
// a failed run leaves the previous file (or none) and no temporary file.
// A new file gets 0644 less the umask; a replaced file keeps its mode.
Status writeReport(std::string_view path, const Report& report);
// The same, staged in files: in place once the caller commits them.
Status writeReport(sys::OutputFiles& files, std::string_view path, const Report& report);

}  // namespace zururirodo::metrictemplate

namespace zururirodo::metrictemplate {

// The lenient decoding behind ReadReport: keys matched ignoring case,
// missing keys left empty, unknown keys ignored, null leaves a field empty;
// a known key holding a value of another type is an error.
// notAReport (when given) is set for an object holding none of the
// report's keys.
Result<Report> decodeReport(std::string_view text, bool* notAReport = nullptr);

}  // namespace zururirodo::metrictemplate
