#pragma once
// The data model every stage of the template normalizer shares: the row map
// (column key -> text), issues and the options of the row stages; the
// resolver results and the report are public (normalize.h).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metriccontract/metriccontract.h"
#include "metrictemplate/normalize.h"
#include "sheetread/sheetread.h"

namespace zururirodo::metrictemplate {

using metriccontract::BizAttrConfig;

// Column keys are interned once per process (one process normalizes one
// file): the fixed template columns plus whatever business-attribute keys the
// run meets. A row then stores small key ids instead of key strings.
// 32 bits: a row entry is 40 bytes with either width, and a hostile file with
// tens of thousands of "业务属性:" headers must not wrap the ids around.
using ColumnID = std::uint32_t;
ColumnID columnID(std::string_view key);          // adds the key on first use
std::string_view columnName(ColumnID id);

// One normalized row. Only non-empty values are stored, sorted by key id; a
// key never set reads as the empty text, exactly like one set to "".
class RowMap {
 public:
  std::string_view get(std::string_view key) const;
  std::string_view get(ColumnID id) const;
  // Stores value as given (callers trim); an empty value removes the entry.
  void set(std::string_view key, std::string value);
  void set(ColumnID id, std::string value);
  bool empty() const { return values_.empty(); }
  // Room for n stored values, so building a row does not regrow it.
  void reserve(std::size_t n) { values_.reserve(n); }
  // Gives back spare room once a row is final (the driver keeps every row
  // of a file until the output stage).
  void shrink() { values_.shrink_to_fit(); }
  // Stored (key, value) pairs in key-id order.
  const std::vector<std::pair<ColumnID, std::string>>& entries() const { return values_; }

 private:
  std::vector<std::pair<ColumnID, std::string>> values_;
};

inline constexpr std::string_view kSheetNameKey = "__sheet_name";
inline constexpr std::string_view kAutoFillNotesColumn = "自动填充说明";
inline constexpr std::string_view kRowStatusColumn = "行状态";
inline constexpr std::string_view kIssueTextColumn = "问题说明";

inline constexpr std::string_view kStatusReady = "可创建";
inline constexpr std::string_view kStatusReview = "待确认";
inline constexpr std::string_view kStatusError = "错误";

using Notes = std::vector<std::string>;

struct validationIssue {
  std::string Code;
  std::string Column;
  std::string Severity;  // "error" or "review"
  std::string Message;
  bool operator==(const validationIssue&) const = default;
};
using Issues = std::vector<validationIssue>;

// One sheet as read (name and rows of cell texts; the texts live in the
// sheetread::Workbook that produced it).
using workbookRows = sheetread::Sheet;

// Header map of one sheet: 0-based column index -> canonical column name
// ("" for a non-blank header cell that maps to nothing).
using HeaderMap = std::map<int, std::string>;
// Sheet-level values found above the header row.
using GlobalValues = std::map<std::string, std::string, std::less<>>;

// What the row stages read of a run: the request's overrides and flags and
// the resolver maps filled through the port.
struct NormalizeOptions {
  std::string InputPath;
  std::string OutputPath;
  std::string ReportPath;
  std::string ProjectID;
  std::string ParentDirID;
  std::string DatasetID;
  std::vector<BizAttrConfig> BizAttrs;
  std::optional<ResolverMap> Projects;  // absent: ID resolution skipped
  std::optional<ResolverMap> Directories;
  std::optional<ResolverMap> Datasets;
  std::map<std::string, int> RemoteLookups;
  bool CheckOnly = false;
  bool MissingColumnDiagnostics = false;
  std::function<void(const NormalizeProgress&)> OnProgress{};  // may be empty
};

}  // namespace zururirodo::metrictemplate
