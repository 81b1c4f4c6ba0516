// The report read back: what explain-error decodes, leniently, from a report
// file or a saved check result.
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/sys.h"
#include "base/text.h"
#include "jsonx/jsonx.h"
#include "metrictemplate/internal/report.h"

namespace zururirodo::metrictemplate {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string_view kindOf(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::string: return "string";
    case ordered_json::value_t::object: return "object";
    case ordered_json::value_t::array: return "array";
    case ordered_json::value_t::boolean: return "bool";
    default: return "number";
  }
}

Error typeError(const ordered_json& v, std::string_view key, std::string_view want) {
  return Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", kindOf(v), key, want));
}

Status decodeString(const ordered_json& v, std::string_view key, std::string& into) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(typeError(v, key, "string"));
  into = v.get<std::string>();
  return {};
}

Status decodeInt(const ordered_json& v, std::string_view key, int& into) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    // Unsigned values beyond int64 and anything beyond int are out of range.
    const bool fits =
        v.is_number_unsigned()
            ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
            : (v.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
               v.get<std::int64_t>() <= std::numeric_limits<int>::max());
    if (fits) {
      into = v.is_number_unsigned() ? static_cast<int>(v.get<std::uint64_t>())
                                    : static_cast<int>(v.get<std::int64_t>());
      return {};
    }
  }
  if (v.is_number()) {
    return fail(fmt::format("json: cannot unmarshal number {} into field {} of type int",
                            jsonx::numberText(json(v), false), key));
  }
  return std::unexpected(typeError(v, key, "int"));
}

Status decodeStringList(const ordered_json& v, std::string_view key,
                        std::vector<std::string>& into) {
  if (v.is_null()) {
    into.clear();
    return {};
  }
  if (!v.is_array()) return std::unexpected(typeError(v, key, "[]string"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    std::string s;
    if (auto ok = decodeString(item, key, s); !ok) return ok;
    out.push_back(std::move(s));
  }
  into = std::move(out);
  return {};
}

template <class T, class DecodeValue>
Status decodeMap(const ordered_json& v, std::string_view key, std::string_view want,
                 std::map<std::string, T>& into, DecodeValue decodeValue) {
  if (v.is_null()) {
    into.clear();
    return {};
  }
  if (!v.is_object()) return std::unexpected(typeError(v, key, want));
  std::map<std::string, T> out;
  for (const auto& [k, item] : v.items()) {
    T value{};
    if (auto ok = decodeValue(item, key, value); !ok) return ok;
    out.insert_or_assign(k, std::move(value));
  }
  into = std::move(out);
  return {};
}

// Calls assign(key, value) for each member of an object whose key equals
// one of names ignoring case; other members are skipped.
template <class Assign>
Status forEachKnownMember(const ordered_json& object, std::initializer_list<std::string_view> names,
                          Assign assign) {
  for (const auto& [key, value] : object.items()) {
    for (std::string_view name : names) {
      if (!text::equalFold(key, name)) continue;
      if (auto ok = assign(name, value); !ok) return ok;
      break;
    }
  }
  return {};
}

Status decodeDiagnostic(const ordered_json& v, Diagnostic& d) {
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(typeError(v, "diagnostics", "Diagnostic"));
  return forEachKnownMember(
      v, {"code", "severity", "sheet", "row", "column", "message", "expected", "example"},
      [&](std::string_view name, const ordered_json& value) -> Status {
        if (name == "code") return decodeString(value, name, d.Code);
        if (name == "severity") return decodeString(value, name, d.Severity);
        if (name == "sheet") return decodeString(value, name, d.Sheet);
        if (name == "row") return decodeInt(value, name, d.Row);
        if (name == "column") return decodeString(value, name, d.Column);
        if (name == "message") return decodeString(value, name, d.Message);
        if (name == "expected") return decodeString(value, name, d.Expected);
        return decodeString(value, name, d.Example);
      });
}

Status decodeSheetReport(const ordered_json& v, SheetReport& s) {
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(typeError(v, "sheets", "SheetReport"));
  return forEachKnownMember(
      v, {"name", "outputRowCount", "readyRowCount", "needsReviewCount", "errorRowCount"},
      [&](std::string_view name, const ordered_json& value) -> Status {
        if (name == "name") return decodeString(value, name, s.Name);
        if (name == "outputRowCount") return decodeInt(value, name, s.OutputRowCount);
        if (name == "readyRowCount") return decodeInt(value, name, s.ReadyRowCount);
        if (name == "needsReviewCount") return decodeInt(value, name, s.NeedsReviewCount);
        return decodeInt(value, name, s.ErrorRowCount);
      });
}

template <class T, class DecodeItem>
Status decodeRecordList(const ordered_json& v, std::string_view key, std::string_view want,
                        std::vector<T>& into, DecodeItem decodeItem) {
  if (v.is_null()) {
    into.clear();
    return {};
  }
  if (!v.is_array()) return std::unexpected(typeError(v, key, want));
  std::vector<T> out;
  for (const auto& item : v) {
    T record{};
    if (auto ok = decodeItem(item, record); !ok) return ok;
    out.push_back(std::move(record));
  }
  into = std::move(out);
  return {};
}

}  // namespace

Result<Report> decodeReport(std::string_view text) {
  auto parsed = jsonx::parseOrdered(text);
  if (!parsed) return std::unexpected(parsed.error());
  Report r;
  if (parsed->is_null()) return r;
  if (!parsed->is_object()) {
    return fail(fmt::format("json: cannot unmarshal {} into an object", kindOf(*parsed)));
  }
  auto ok = forEachKnownMember(
      *parsed,
      {"inputPath", "outputPath", "reportPath", "sheetName", "headerRow", "rowCount",
       "outputRowCount", "readyRowCount", "needsReviewCount", "errorRowCount", "droppedColumnCount",
       "autoFilledCellCount", "mappedColumns", "droppedColumns", "requiredBizAttrs",
       "remoteLookups", "sheets", "diagnostics", "notes"},
      [&](std::string_view name, const ordered_json& v) -> Status {
        if (name == "inputPath") return decodeString(v, name, r.InputPath);
        if (name == "outputPath") return decodeString(v, name, r.OutputPath);
        if (name == "reportPath") return decodeString(v, name, r.ReportPath);
        if (name == "sheetName") return decodeString(v, name, r.SheetName);
        if (name == "headerRow") return decodeInt(v, name, r.HeaderRow);
        if (name == "rowCount") return decodeInt(v, name, r.RowCount);
        if (name == "outputRowCount") return decodeInt(v, name, r.OutputRowCount);
        if (name == "readyRowCount") return decodeInt(v, name, r.ReadyRowCount);
        if (name == "needsReviewCount") return decodeInt(v, name, r.NeedsReviewCount);
        if (name == "errorRowCount") return decodeInt(v, name, r.ErrorRowCount);
        if (name == "droppedColumnCount") return decodeInt(v, name, r.DroppedColumnCount);
        if (name == "autoFilledCellCount") return decodeInt(v, name, r.AutoFilledCellCount);
        if (name == "mappedColumns") {
          return decodeMap<std::string>(v, name, "map[string]string", r.MappedColumns,
                                        decodeString);
        }
        if (name == "droppedColumns") return decodeStringList(v, name, r.DroppedColumns);
        if (name == "requiredBizAttrs") {
          if (v.is_null()) {
            r.RequiredBizAttrs.reset();
            return {};
          }
          std::vector<std::string> names;
          if (auto st = decodeStringList(v, name, names); !st) return st;
          r.RequiredBizAttrs = std::move(names);
          return {};
        }
        if (name == "remoteLookups") {
          return decodeMap<int>(v, name, "map[string]int", r.RemoteLookups, decodeInt);
        }
        if (name == "sheets") {
          return decodeRecordList<SheetReport>(v, name, "[]SheetReport", r.Sheets,
                                               decodeSheetReport);
        }
        if (name == "diagnostics") {
          return decodeRecordList<Diagnostic>(v, name, "[]Diagnostic", r.Diagnostics,
                                              decodeDiagnostic);
        }
        return decodeStringList(v, name, r.Notes);
      });
  if (!ok) return std::unexpected(ok.error());
  return r;
}

Result<Report> ReadReport(std::string_view path) {
  auto data = sys::readWholeFile(text::trim(path));
  if (!data) return failWrap("读取模板 report 失败: ", data.error());
  auto report = decodeReport(*data);
  if (!report) return failWrap("解析模板 report 失败: ", report.error());
  return report;
}

int ErrorCount(const Report& report) {
  int count = 0;
  for (const Diagnostic& d : report.Diagnostics) {
    if (d.Severity == kSeverityError) ++count;
  }
  if (count == 0 && report.ErrorRowCount > 0) return report.ErrorRowCount;
  return count;
}

std::vector<std::string> ErrorCodes(const Report& report) {
  std::set<std::string> codes;
  for (const Diagnostic& d : report.Diagnostics) {
    if (d.Severity == kSeverityError) codes.insert(d.Code);
  }
  return {codes.begin(), codes.end()};
}

}  // namespace zururirodo::metrictemplate
