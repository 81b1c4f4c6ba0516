#pragma once
// The `template` group. The template toolkit (metrictemplate) owns the
// schema, the workbook writer and the whole normalizer; it returns records
// and these commands print them. The normalizer reaches the platform only
// through the NameSource that commands/internal/template_names.h implements.
#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cobrax/cobrax.h"
#include "commands/internal/command.h"
#include "metrictemplate/normalize.h"

namespace zururirodo::commands {

struct TemplateSchemaOptions {
  std::string type = "all";  // --type
};

struct TemplateInitOptions {
  std::string type{};  // --type
  std::string out{};   // --out
};

struct TemplateNormalizeOptions {
  std::string input{};  // <excel_or_csv>
  std::string out{};
  std::string report{};
  std::string projectID{};
  std::string parentDirID{};
  std::string dsID{};
  bool skipBizAttrs = false;
  bool skipIDResolve = false;
  bool checkOnly = false;
  std::string output = "json-v1";
  bool outputGiven = false;  // --output appeared on the command line
};

struct TemplateExplainErrorOptions {
  std::string report{};  // <report.json>
  bool json = false;
  std::string format = "json";  // the root's --format
};

// Prints the column schema of --type.
Status templateSchemaRun(const TemplateSchemaOptions& opts, CommandEnv& env);
// Writes the minimal workbook, then prints where it went.
Status templateInitRun(const TemplateInitOptions& opts, CommandEnv& env);
// Writes the standard workbook and the report, or with --check-only prints
// the diagnostics; explain-error prints those of a saved report.
Status templateNormalizeRun(const TemplateNormalizeOptions& opts, CommandEnv& env);
Status templateExplainErrorRun(const TemplateExplainErrorOptions& opts, CommandEnv& env);

std::unique_ptr<cobrax::Command> newTemplateSchemaCmd(CommandEnv& env,
                                                      CommandRun<TemplateSchemaOptions> runF = {});
std::unique_ptr<cobrax::Command> newTemplateInitCmd(CommandEnv& env,
                                                    CommandRun<TemplateInitOptions> runF = {});
std::unique_ptr<cobrax::Command> newTemplateNormalizeCmd(
    CommandEnv& env, CommandRun<TemplateNormalizeOptions> runF = {});
std::unique_ptr<cobrax::Command> newTemplateExplainErrorCmd(
    CommandEnv& env, CommandRun<TemplateExplainErrorOptions> runF = {});

// ---- what normalize and explain-error print ----------------------------------

// --check-only takes --output json-v1 only; without it --output may not
// appear at all.
Status checkMetricTemplateOutputFlag(bool checkOnly, bool outputGiven, std::string_view output);

// {command, diagnostics, errorCodes, schemaVersion, summary, valid}.
nlohmann::ordered_json metricTemplateCheckResult(const metrictemplate::Report& report);

// The error of a check-only run with real errors; find<> it to read Count.
struct metricTemplateValidationError : ErrorPayload {
  int Count = 0;
};
// "[TEMPLATE_VALIDATION_FAILED] 模板存在 %d 个真实错误" carrying count.
Error newMetricTemplateValidationError(int count);

// Prints the check result; fails with the validation error when the error
// count is at least 1 (after printing). A failed write is an error.
Status printMetricTemplateCheckResult(std::ostream& out, const metrictemplate::Report& report);

std::string metricTemplateNormalizeMessage(const metrictemplate::Report& report);
std::string metricTemplateNormalizeNextStep(const metrictemplate::Report& report);
// {message, nextStep, normalized, output, report, summary}.
nlohmann::ordered_json metricTemplateNormalizeResult(const metrictemplate::Report& report);

// `template explain-error` needs --json or the root format json.
Status checkMetricTemplateExplainFormat(bool jsonFlag, std::string_view format);
// {command, diagnostics, schemaVersion, valid}.
nlohmann::ordered_json metricTemplateExplainResult(const metrictemplate::Report& report);
// Prints metricTemplateExplainResult(report) as printJSONValue would, the
// diagnostics written one at a time.
Status printMetricTemplateExplainResult(std::ostream& out, const metrictemplate::Report& report);

}  // namespace zururirodo::commands
