#pragma once
// The command-layer parts of `template normalize` and `template explain-error`:
// output and report paths, the platform reads that fill the normalizer's
// resolver maps, and the JSON results the two commands print.
//
// The normalizer itself never reaches the platform: every project,
// directory and dataset lookup happens here, before it starts, and a name
// that cannot be resolved becomes a review message, never a failure.
#include <functional>
#include <iosfwd>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/internal/api_client.h"
#include "commands/internal/command.h"
#include "metriccontract/metriccontract.h"
#include "metrictemplate/internal/row_model.h"

namespace zururirodo::commands {

using metriccontract::BizAttrConfig;
using metrictemplate::ResolveResult;
using metrictemplate::ResolverMap;

// ---- paths -----------------------------------------------------------------

struct metricTemplatePaths {
  std::string OutputPath;  // may stay empty with --check-only
  std::string ReportPath;  // may stay empty with --check-only
};

// The output and report paths of a normalize run. outputGiven tells whether
// --output appeared on the command line at all; output is its value. Without
// checkOnly, blank --out/--report get the default paths, and paths that would
// overwrite the input, or each other, are refused
// (checkMetricTemplateOutputPaths).
Result<metricTemplatePaths> metricTemplateNormalizePaths(bool checkOnly, bool outputGiven,
                                                         std::string_view output,
                                                         std::string_view out,
                                                         std::string_view report,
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
Status checkMetricTemplateOutputPaths(std::string_view input, std::string_view output,
                                      std::string_view report);

// ---- context: attribute configuration and resolver maps --------------------

// What loadMetricTemplateContext needs of the command's flags.
struct metricTemplateContextOptions {
  std::string InputPath;
  std::string ProjectID;    // --project-id as given
  std::string ParentDirID;  // --parent-dir-id as given
  std::string DatasetID;    // --ds-id as given
  bool SkipBizAttrs = false;
  bool SkipIDResolve = false;
};

// The names a customer file refers to without an ID, each list sorted and
// without repeats: project names, 保存至 paths, dataset names.
struct metricTemplateReferences {
  std::vector<std::string> ProjectNames;
  std::vector<std::string> DirectoryPaths;
  std::vector<std::string> DatasetNames;
};
// The reference scan of the customer file (the normalizer's ScanReferences).
using metricTemplateReferenceScanner = std::function<Result<metricTemplateReferences>(
    const std::string& path, const std::vector<BizAttrConfig>& bizAttrs)>;

// Resolver maps filled from the platform and the requests made per kind
// ("metricProjects", "metricDirectoryTree", "datasetSearch").
struct metricTemplateResolvers {
  ResolverMap Projects;
  ResolverMap Directories;
  ResolverMap Datasets;
  std::map<std::string, int> RemoteLookups;
};

struct metricTemplateContext {
  std::vector<BizAttrConfig> BizAttrs;
  // Absent when ID resolution is skipped.
  std::optional<ResolverMap> Projects;
  std::optional<ResolverMap> Directories;
  std::optional<ResolverMap> Datasets;
  std::map<std::string, int> RemoteLookups;
};

// Reads the attribute configuration (unless SkipBizAttrs), then, unless
// SkipIDResolve, scans the file for referenced names and looks them up.
// The client is taken from getClient only when a request is due; its
// failure, the scan's and the project list's errors pass through unchanged.
Result<metricTemplateContext> loadMetricTemplateContext(
    const metricTemplateContextOptions& opts, const ClientFactory& getClient,
    const metricTemplateReferenceScanner& scanReferences);

// The resolver maps for the listed names. Projects and directory trees are
// read when projectID is blank, or when parentDirID is blank and some
// project name or path was listed; datasets are searched when datasetID is
// blank. Any failed request ends the whole build.
Result<metricTemplateResolvers> buildMetricTemplateResolvers(
    apiClient& client, const std::vector<std::string>& projectNames,
    const std::vector<std::string>& dirPaths, const std::vector<std::string>& datasetNames,
    std::string_view projectID, std::string_view parentDirID, std::string_view datasetID);

// Project name (and its key) -> project ID; listed names without an exact
// hit fall back to projects whose name key contains, or is contained in,
// the listed name's key.
ResolverMap indexMetricTemplateProjects(const std::vector<nlohmann::json>& projects,
                                        const std::vector<std::string>& names);

// The projects whose directory trees are needed, sorted: projectID (trimmed)
// alone when given; else the projects named (by name or key) in names; else,
// with no names, every project with an ID.
std::vector<std::string> metricTemplateProjectIDs(const std::vector<nlohmann::json>& projects,
                                                  const std::vector<std::string>& names,
                                                  std::string_view projectID);

// Directory keys of one project's tree: "P|" for the root, and "P|X" for
// every directory with X its path from the root joined with "/", that path's
// key, its name and its name's key.
ResolverMap indexMetricTemplateDirs(std::string_view projectID, const nlohmann::json& root);

// Searches the DATA_SET directory for name and resolves it among the hits.
Result<ResolveResult> resolveMetricTemplateDataset(apiClient& client, std::string_view name);

// One ID: {ID}; several or none: {Message} worded for kind (指标主题,
// 指标目录, 数据集). Blank and repeated candidates are dropped.
ResolveResult resolveIDs(std::string_view kind, std::string_view name,
                         const std::vector<std::string>& candidates);

// Every object at or below root, depth first (an object before its members,
// members in key order, list items in order), with a non-empty name and a
// non-empty id, resourceId or dsId. Pointers into root.
std::vector<const nlohmann::json*> collectNameIDMaps(const nlohmann::json& root);

// Lower-cased, trimmed, and tab, line feed, carriage return, blank and
// ( ) - / : [ \ ] _ 【 】 （ ） ： removed. Other Unicode blanks inside stay.
std::string normalizeMetricTemplateKey(std::string_view text);
// Pieces cut at , / > \ › 、 ，, blank pieces dropped, each piece's key,
// joined with "/".
std::string normalizeMetricTemplatePath(std::string_view path);

// The NormalizeOptions of a run; the --project-id, --parent-dir-id and
// --ds-id values go in as given.
metrictemplate::NormalizeOptions metricTemplateNormalizeOptions(
    std::string_view input, const metricTemplatePaths& paths, std::string_view projectID,
    std::string_view parentDirID, std::string_view datasetID, bool checkOnly,
    metricTemplateContext context);

// ---- results -----------------------------------------------------------------
//
// reportJSON is the Report's own JSON form (its key order and omissions),
// embedded as it is; the diagnostics are taken from it too.

// Diagnostics of severity "error"; when there are none, errorRowCount if
// above 0; else 0.
int metricTemplateErrorCount(const metrictemplate::Report& report);
// Distinct codes of the error diagnostics, sorted.
std::vector<std::string> metricTemplateErrorCodes(const metrictemplate::Report& report);

// {command, diagnostics, errorCodes, schemaVersion, summary, valid}.
nlohmann::ordered_json metricTemplateCheckResult(const metrictemplate::Report& report,
                                                 const nlohmann::ordered_json& reportJSON);

// The error of a check-only run with real errors; find<> it to read Count.
struct metricTemplateValidationError : ErrorPayload {
  int Count = 0;
};
// "[TEMPLATE_VALIDATION_FAILED] 模板存在 %d 个真实错误" carrying count.
Error newMetricTemplateValidationError(int count);

// Prints the check result; fails with the validation error when the error
// count is at least 1 (after printing). A failed write is an error.
Status printMetricTemplateCheckResult(std::ostream& out, const metrictemplate::Report& report,
                                      const nlohmann::ordered_json& reportJSON);

std::string metricTemplateNormalizeMessage(const metrictemplate::Report& report);
std::string metricTemplateNormalizeNextStep(const metrictemplate::Report& report);
// {message, nextStep, normalized, output, report, summary}.
nlohmann::ordered_json metricTemplateNormalizeResult(const metrictemplate::Report& report,
                                                     const nlohmann::ordered_json& reportJSON);

// `template explain-error` needs --json or the root format json.
Status checkMetricTemplateExplainFormat(bool jsonFlag, std::string_view format);
// {command, diagnostics, schemaVersion, valid}.
nlohmann::ordered_json metricTemplateExplainResult(const metrictemplate::Report& report,
                                                   const nlohmann::ordered_json& reportJSON);

// A report (or a saved check result) from the file at the trimmed path.
// "读取模板 report 失败: ..." / "解析模板 report 失败: ...".
Result<metrictemplate::Report> readMetricTemplateReport(std::string_view path);
// The lenient decoding behind it: keys matched ignoring case, missing keys
// left empty, unknown keys ignored, null leaves a field empty; a known key
// holding a value of another type is an error.
Result<metrictemplate::Report> decodeMetricTemplateReport(std::string_view text);

// ---- the two commands --------------------------------------------------------

// What `template normalize` was given on its command line.
struct metricTemplateNormalizeRequest {
  std::string Input;  // <excel_or_csv>
  std::string Out;
  std::string Report;
  std::string ProjectID;
  std::string ParentDirID;
  std::string DatasetID;
  bool SkipBizAttrs = false;
  bool SkipIDResolve = false;
  bool CheckOnly = false;
  std::string Output = "json-v1";
  bool OutputGiven = false;  // --output appeared on the command line
};

// Paths first (nothing is read from the platform for a bad path), then the
// platform context, then the normalizer; prints the normalize result, or
// with --check-only the check result and a validation error when real
// errors remain.
Status runMetricTemplateNormalize(const metricTemplateNormalizeRequest& request, std::ostream& out,
                                  const ClientFactory& getClient);

// Prints the diagnostics of a report written earlier.
Status runMetricTemplateExplainError(std::string_view reportPath, bool jsonFlag,
                                     std::string_view format, std::ostream& out);

}  // namespace zururirodo::commands
