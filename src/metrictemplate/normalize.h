#pragma once
// The template normalizer: a customer's Excel/CSV metric list in, the
// standard nine-sheet workbook and a JSON report out. The whole pipeline is
// here; the platform is reached only through the NameSource port, which the
// command layer implements with the platform client.
#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "metriccontract/metriccontract.h"

namespace zururirodo::metrictemplate {

using metriccontract::BizAttrConfig;

inline constexpr std::string_view kSeverityError = "error";
inline constexpr std::string_view kSeverityReview = "review";

// Outcome of looking one name up on the platform: an ID when exactly one
// candidate was found, else a message for the row's review issue.
struct ResolveResult {
  std::string ID;
  std::string Message;
};
using ResolverMap = std::map<std::string, ResolveResult, std::less<>>;

struct SheetReport {
  std::string Name;
  int OutputRowCount = 0;
  int ReadyRowCount = 0;
  int NeedsReviewCount = 0;
  int ErrorRowCount = 0;
};

struct Diagnostic {
  std::string Code;
  std::string Severity;
  std::string Sheet;
  int Row = 0;
  std::string Column;
  std::string Message;
  std::string Expected;  // omitted from JSON when empty
  std::string Example;   // omitted from JSON when empty
};

// A customer header that maps to no column, and the standard column it
// most probably means (none when nothing comes close).
struct DroppedColumnHint {
  std::string Column;
  std::optional<std::string> Suggestion;  // null in JSON when none
};

struct Report {
  std::string InputPath;
  std::string OutputPath;
  std::string ReportPath;  // omitted when empty
  std::string SheetName;   // omitted when empty
  int HeaderRow = 0;
  int RowCount = 0;
  int OutputRowCount = 0;
  int ReadyRowCount = 0;
  int NeedsReviewCount = 0;
  int ErrorRowCount = 0;
  int DroppedColumnCount = 0;
  int AutoFilledCellCount = 0;
  std::map<std::string, std::string> MappedColumns;          // always an object
  std::vector<std::string> DroppedColumns;                   // always a list
  std::vector<DroppedColumnHint> DroppedColumnHints;         // one per DroppedColumns entry
  std::optional<std::vector<std::string>> RequiredBizAttrs;  // null when none
  std::map<std::string, int> RemoteLookups;                  // always an object
  std::vector<SheetReport> Sheets;                           // omitted when empty
  std::vector<Diagnostic> Diagnostics;                       // omitted when empty
  std::vector<std::string> Notes;                            // omitted when empty
};

// ---- the port -------------------------------------------------------------

// A platform object's name and ID, both trimmed (either may be empty).
struct NamedID {
  std::string Name;
  std::string ID;
};

// One directory below a project: its path from the tree's root (the names
// of the named nodes on the way, this one's included, joined with "/"), its
// own name and its ID. Only nodes with an ID and a non-empty path.
struct DirectoryEntry {
  std::string Path;
  std::string Name;
  std::string ID;
};

// A project's directory tree, flattened parents first.
struct DirectoryTree {
  std::string RootID;  // empty when the root has none
  std::vector<DirectoryEntry> Entries;
};

// One read of the calls below: the call and its argument (the project ID
// of Directories, the name of Datasets; empty for the others).
struct NameRead {
  enum class Kind { BizAttrs, Projects, Directories, Datasets };
  Kind kind = Kind::BizAttrs;
  std::string arg{};
  auto operator<=>(const NameRead&) const = default;
};

// What the normalizer asks of the platform. Each call is one platform read;
// the normalizer makes them in a fixed order (attributes, projects, trees,
// dataset searches) and counts them in the report. Errors come back worded
// for the user and end the run.
//
// Before the calls, the normalizer announces them in waves of reads that do
// not depend on one another (the attributes, the project list and the
// dataset searches; then the directory trees, which need the project list),
// so a source can fetch a wave in one platform round trip.
class NameSource {
 public:
  virtual ~NameSource() = default;
  // The calls that follow will ask for these reads (some, on a failure or a
  // wrong guess, may never be asked for; some asked for may be missing).
  // A source may fetch them together now and answer the calls from what it
  // fetched; each call still decides its own result, so results, counts and
  // the failure reported stay those of the calls in their fixed order. The
  // default fetches nothing ahead.
  virtual void Prefetch(const std::vector<NameRead>& wave) { (void)wave; }
  // The business-attribute configuration, in list order.
  virtual Result<std::vector<BizAttrConfig>> BizAttrs() = 0;
  // Every metric project.
  virtual Result<std::vector<NamedID>> Projects() = 0;
  // One project's directory tree.
  virtual Result<DirectoryTree> Directories(const std::string& projectID) = 0;
  // The objects a DATA_SET search for name answers with (name and the first
  // of id, resourceId, dsId), depth first.
  virtual Result<std::vector<NamedID>> Datasets(const std::string& name) = 0;
};

// ---- the pipeline -----------------------------------------------------------

// Where a run stands, for a progress display. Reading, Normalizing and
// Writing run offline; Idle is told before each platform read and at the end.
struct NormalizeProgress {
  enum class Step { Idle, Reading, Normalizing, Writing };
  Step Stage = Step::Idle;
  std::size_t Done = 0;   // Normalizing: rows behind
  std::size_t Total = 0;  // Normalizing: rows below the headers
};

// The payload of "未识别到表头行" / "未识别到可处理的数据行" when no sheet has a
// header row: the row that came closest (most cells that are column names,
// the upper one on a tie) and its cells that are none.
struct HeaderNotFound : ErrorPayload {
  std::string Sheet;
  int Row = 0;  // from 1; 0 when every sheet is empty
  std::vector<std::string> UnknownCells;
};

struct NormalizeRequest {
  std::string InputPath{};   // trimmed here
  std::string OutputPath{};  // trimmed; blank: next to the input (unless CheckOnly)
  std::string ReportPath{};  // trimmed; blank: next to the output (unless CheckOnly)
  // Overrides of 指标主题ID, 指标目录ID and 数据集ID, as given.
  std::string ProjectID{};
  std::string ParentDirID{};
  std::string DatasetID{};
  bool SkipBizAttrs = false;   // no attribute configuration read
  bool SkipIDResolve = false;  // no project, directory or dataset lookups
  bool CheckOnly = false;      // nothing written; missing columns diagnosed
  // Called as the run moves on (rows: every few hundred); may be empty.
  std::function<void(const NormalizeProgress&)> OnProgress{};
};

// Output paths (with the refusal to overwrite the input), the attribute
// configuration, then the input read once: header, referenced names looked
// up through names, every row normalized and validated, the batch check,
// the output sheets and the report; unless CheckOnly the workbook and, when
// its path is set, the report are written. Problems in rows are never
// errors: they become statuses and diagnostics.
Result<Report> Normalize(const NormalizeRequest& request, NameSource& names);

// The report's JSON form, keys in their fixed order (what the report file
// holds and what the commands embed).
nlohmann::ordered_json ReportJSON(const Report& report);
// The diagnostics as JSON: null when there are none.
nlohmann::ordered_json DiagnosticsJSON(const Report& report);
// One of them (an item of DiagnosticsJSON).
nlohmann::ordered_json DiagnosticJSON(const Diagnostic& diagnostic);

// A report (or a saved check result) from the file at the trimmed path:
// keys matched ignoring case, missing keys left empty, unknown keys ignored.
// "读取模板 report 失败: ..." / "解析模板 report 失败: ...".
Result<Report> ReadReport(std::string_view path);

// Diagnostics of severity "error"; when there are none, errorRowCount if
// above 0; else 0.
int ErrorCount(const Report& report);
// Distinct codes of the error diagnostics, sorted.
std::vector<std::string> ErrorCodes(const Report& report);

}  // namespace zururirodo::metrictemplate
