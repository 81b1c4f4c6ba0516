/*
 * Turns a Report into JSON with a fixed key order, builds the diagnostics that go into it, and
 * writes the result to disk. Validation code obtains a Diagnostic from missingColumnDiagnostic or
 * issueDiagnostic, which take the expected text and example from the column schema of the atomic
 * or composite type. ReportJSON then gathers the counts, column mappings, sheets and diagnostics,
 * leaving out some empty parts and writing others as null or an empty container. writeReport
 * serializes that and stages it in an OutputFiles set; nothing here commits the set except the
 * overload that owns one.
 */
#include "metrictemplate/internal/report.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/outfile.h"
#include "base/sys.h"
#include "base/text.h"
#include "jsonx/jsonx.h"
#include "metrictemplate/internal/row_validation.h"
#include "metrictemplate/schema.h"

namespace zururirodo::metrictemplate {

using sys::mkdirAll;
using sys::parentDir;
using sys::pathErrorOf;

using nlohmann::ordered_json;

namespace {

// An empty input gives [] rather than null, so droppedColumns is an array even when nothing was
// dropped.
ordered_json stringList(const std::vector<std::string>& values) {
  ordered_json list = ordered_json::array();
  for (const auto& v : values) list.push_back(v);
  return list;
}

// Any name other than the composite sheet's falls to atomic, including the sheet "CSV" of a text
// file.
std::string_view schemaTypeForSheet(std::string_view sheetName) {
  return sheetName == kCompositeSheetName ? kTypeComposite : kTypeAtomic;
}

}  // namespace

ordered_json sheetReportJSON(const SheetReport& sheet) {
  ordered_json j = ordered_json::object();
  j["name"] = sheet.Name;
  j["outputRowCount"] = sheet.OutputRowCount;
  j["readyRowCount"] = sheet.ReadyRowCount;
  j["needsReviewCount"] = sheet.NeedsReviewCount;
  j["errorRowCount"] = sheet.ErrorRowCount;
  return j;
}

ordered_json diagnosticJSON(const Diagnostic& d) {
  ordered_json j = ordered_json::object();
  j["code"] = d.Code;
  j["severity"] = d.Severity;
  j["sheet"] = d.Sheet;
  j["row"] = d.Row;
  j["column"] = d.Column;
  j["message"] = d.Message;
  // Optional texts are left out when empty, while the keys above are present in each diagnostic.
  if (!d.Expected.empty()) j["expected"] = d.Expected;
  if (!d.Example.empty()) j["example"] = d.Example;
  return j;
}

ordered_json ReportJSON(const Report& r) {
  ordered_json j = ordered_json::object();
  j["inputPath"] = r.InputPath;
  j["outputPath"] = r.OutputPath;
  if (!r.ReportPath.empty()) j["reportPath"] = r.ReportPath;
  if (!r.SheetName.empty()) j["sheetName"] = r.SheetName;
  j["headerRow"] = r.HeaderRow;
  j["rowCount"] = r.RowCount;
  j["outputRowCount"] = r.OutputRowCount;
  j["readyRowCount"] = r.ReadyRowCount;
  j["needsReviewCount"] = r.NeedsReviewCount;
  j["errorRowCount"] = r.ErrorRowCount;
  j["droppedColumnCount"] = r.DroppedColumnCount;
  j["autoFilledCellCount"] = r.AutoFilledCellCount;
  ordered_json mapped = ordered_json::object();
  for (const auto& [from, to] : r.MappedColumns) mapped[from] = to;  // std::map: sorted
  j["mappedColumns"] = std::move(mapped);
  j["droppedColumns"] = stringList(r.DroppedColumns);
  ordered_json hints = ordered_json::array();
  for (const DroppedColumnHint& h : r.DroppedColumnHints) {
    ordered_json hint = ordered_json::object();
    hint["column"] = h.Column;
    // The key is written either way: null says that the column was dropped with no suggestion.
    if (h.Suggestion) {
      hint["suggestion"] = *h.Suggestion;
    } else {
      hint["suggestion"] = nullptr;
    }
    hints.push_back(std::move(hint));
  }
  j["droppedColumnHints"] = std::move(hints);
  // An unset list and a set but empty one both come out as null, so a reader of the JSON can't
  // tell them apart.
  if (r.RequiredBizAttrs && !r.RequiredBizAttrs->empty()) {
    j["requiredBizAttrs"] = stringList(*r.RequiredBizAttrs);
  } else {
    j["requiredBizAttrs"] = nullptr;
  }
  ordered_json lookups = ordered_json::object();
  for (const auto& [kind, count] : r.RemoteLookups) lookups[kind] = count;
  j["remoteLookups"] = std::move(lookups);
  if (!r.Sheets.empty()) {
    ordered_json sheets = ordered_json::array();
    for (const auto& s : r.Sheets) sheets.push_back(sheetReportJSON(s));
    j["sheets"] = std::move(sheets);
  }
  // The emptiness test keeps the key out altogether; DiagnosticsJSON called directly gives null
  // for the same report.
  if (!r.Diagnostics.empty()) j["diagnostics"] = DiagnosticsJSON(r);
  if (!r.Notes.empty()) j["notes"] = stringList(r.Notes);
  return j;
}

ordered_json DiagnosticsJSON(const Report& r) {
  if (r.Diagnostics.empty()) return nullptr;
  ordered_json diagnostics = ordered_json::array();
  for (const auto& d : r.Diagnostics) diagnostics.push_back(diagnosticJSON(d));
  return diagnostics;
}

ordered_json DiagnosticJSON(const Diagnostic& diagnostic) { return diagnosticJSON(diagnostic); }

// row is the header row, since a column that is absent has no cell to point at.
Diagnostic missingColumnDiagnostic(std::string_view sheetName, int row, std::string_view column) {
  Diagnostic d;
  d.Code = std::string(kCodeMissingColumn);
  d.Severity = std::string(kSeverityError);
  d.Sheet = std::string(sheetName);
  d.Row = row;
  d.Column = std::string(column);
  d.Message = fmt::format("缺少必填列 {}", text::quote(column));
  d.Expected = fmt::format("模板表头包含列 {}", column);
  // The example is taken as the schema has it, without the fallback texts of diagnosticExample.
  d.Example = schemaColumn(schemaTypeForSheet(sheetName), column).Example;
  return d;
}

void appendMissingColumnDiagnostics(Report& report, std::string_view sheetName, int headerRow,
                                    const HeaderMap& headerMap) {
  // Holds views into headerMap's strings, which outlive this call. Columns with an empty mapped
  // name count as absent.
  std::unordered_set<std::string_view> mapped;
  for (const auto& [index, name] : headerMap) {
    if (!name.empty()) mapped.insert(name);
  }
  // These four apply to any sheet, and the two known sheets add one each. A composite sheet
  // lacking 责任人 and 计算公式 gets two diagnostics, in that order; a sheet named "CSV" is checked for
  // the four alone.
  std::vector<std::string_view> required = {"指标类型", "名称", "业务口径", "责任人"};
  if (sheetName == kAtomicSheetName) {
    required.push_back("适用维度");
  } else if (sheetName == kCompositeSheetName) {
    required.push_back("计算公式");
  }
  for (std::string_view column : required) {
    if (!mapped.contains(column)) {
      report.Diagnostics.push_back(missingColumnDiagnostic(sheetName, headerRow, column));
    }
  }
}

Diagnostic issueDiagnostic(std::string_view sheetName, int row, std::string_view code,
                           std::string_view column, std::string_view severity,
                           std::string_view message) {
  // The column can decide as well as the sheet: 计算公式 on a sheet "CSV" still needs the composite
  // schema, which the sheet name alone would not select.
  const bool composite = sheetName == kCompositeSheetName || column == "计算公式" ||
                         column == "引用指标" || column == "公式字段映射";
  const ColumnSchema schema = schemaColumn(composite ? kTypeComposite : kTypeAtomic, column);
  Diagnostic d;
  d.Code = std::string(code);
  d.Severity = std::string(severity);
  d.Sheet = std::string(sheetName);
  d.Row = row;
  d.Column = std::string(column);
  d.Message = std::string(message);
  d.Expected = diagnosticExpected(column, schema);
  d.Example = diagnosticExample(column, schema.Example);
  return d;
}

// Joins whatever constraints the schema holds, in a fixed order. With only Required set and
// MaxLength 20 the text is "必填；长度不超过 20 个字符".
std::string diagnosticExpected(std::string_view column, const ColumnSchema& schema) {
  std::vector<std::string> parts;
  // A condition replaces the plain 必填, so a conditionally required column is not described as
  // required in every case.
  if (!schema.RequiredWhen.empty()) {
    parts.push_back(fmt::format("必填条件: {}", schema.RequiredWhen));
  } else if (schema.Required) {
    parts.emplace_back("必填");
  }
  if (!schema.Enum.empty()) parts.push_back(fmt::format("可选值: {}", fmt::join(schema.Enum, " | ")));
  if (!schema.Format.empty()) parts.push_back(fmt::format("格式: {}", schema.Format));
  if (!schema.ReferenceFormat.empty()) {
    parts.push_back(fmt::format("引用格式: {}", schema.ReferenceFormat));
  }
  if (schema.MaxLength > 0) parts.push_back(fmt::format("长度不超过 {} 个字符", schema.MaxLength));
  if (!schema.Pattern.empty()) parts.push_back(fmt::format("匹配: {}", schema.Pattern));
  if (!schema.Transform.empty()) parts.push_back(schema.Transform);
  if (!parts.empty()) return fmt::format("{}", fmt::join(parts, "；"));
  // Reached only when the schema gave no constraint at all; the header comment comes next, then a
  // generic sentence, so the result is not empty.
  if (auto comment = text::trimSpace(headerComment(column)); !comment.empty()) {
    return std::string(comment);
  }
  return fmt::format("符合列 {} 的模板约束", column);
}

// The schema's own example wins; a blank one falls to a column-specific sample and then to general
// advice.
std::string diagnosticExample(std::string_view column, std::string_view example) {
  if (!text::isBlank(example)) return std::string(example);
  if (column == "公式字段映射") return "sales=amount,SUM; orders=order_id,CNT_DISTINCT";
  if (column == "公式来源数据集ID") return "ds_xxx";
  return "按 expected 修正该单元格后重新运行 check-only";
}

// Keeps the first occurrence of each trimmed value in input order: {" a", "b", "a ", ""} becomes
// {"a", "b"}.
std::vector<std::string> uniqueStrings(std::span<const std::string> values) {
  std::vector<std::string> out;
  // The views point into values, not into out, whose strings may move as it grows.
  std::unordered_set<std::string_view> seen;
  for (const std::string& v : values) {
    const std::string_view t = text::trimSpace(v);
    if (t.empty() || !seen.insert(t).second) continue;
    out.emplace_back(t);
  }
  return out;
}

// Stages the report without committing, so a caller can commit it together with its other outputs
// in files.
Status writeReport(sys::OutputFiles& files, std::string_view pathIn, const Report& report) {
  const std::string path(pathIn);
  // A bare file name has the parent ".", which needs no creating.
  if (const std::string dir = parentDir(path); dir != ".") {
    if (auto s = mkdirAll(dir, 0755); !s) return s;
  }
  // Serialized before anything is staged, so a report that can't be encoded adds no entry to
  // files.
  auto body = jsonx::write(ReportJSON(report), true);
  if (!body) return fail(body.error());
  body->push_back('\n');
  auto staged = files.add({.path = path, .mode = 0644, .tempPrefix = ".zururirodo-report-"});
  if (!staged) return fail(staged.error());
  return files.write(*staged, *body);
}

Status writeReport(std::string_view path, const Report& report) {
  sys::OutputFiles files;
  // A failure here returns before commit is reached.
  if (auto s = writeReport(files, path, report); !s) return s;
  return files.commit();
}

}  // namespace zururirodo::metrictemplate
