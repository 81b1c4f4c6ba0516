#pragma once
// The `template` group: schema and init over the template toolkit, which
// returns records that are printed here; normalize and explain-error over the
// command layer of the normalizer (commands/internal/template_normalize.h).
#include <memory>
#include <string>

#include "base/error.h"
#include "cobrax/cobrax.h"
#include "commands/internal/command.h"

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

}  // namespace zururirodo::commands
