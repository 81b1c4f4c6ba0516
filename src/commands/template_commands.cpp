// template schema / init / normalize / explain-error. The toolkit
// (metrictemplate) owns the schema, the workbook writer, the no-overwrite
// commit and the normalizer; it returns records and this file prints them.
#include "commands/internal/template_commands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "base/text.h"
#include "commands/internal/context.h"
#include "commands/internal/json_util.h"
#include "commands/internal/progress.h"
#include "commands/internal/root.h"
#include "commands/internal/template_names.h"
#include "jsonx/jsonx.h"
#include "metrictemplate/schema.h"
#include "metrictemplate/template_init.h"

namespace zururirodo::commands {

namespace {

using cobrax::Args;
using cobrax::Command;
using cobrax::Spec;
using metrictemplate::Report;
using nlohmann::ordered_json;

// The value --output must have together with --check-only. The flag's default and its choices
// repeat the same text as literals, so all of them have to change together.
constexpr std::string_view kOutputContract = "json-v1";
// Goes into the check result and the explain-error result, so one change moves both.
constexpr std::string_view kSchemaVersion = "1.1";

constexpr const char* kTemplateLong =
    "指标批量导入模板工具，提供机器 schema、最小模板生成、离线预检和错误解释。\n"
    "\n"
    "原子指标最小输入：指标类型、名称、业务口径、指标主题/目录、数据集、来源字段+聚合方式\n"
    "（SUM/CNT/CNT_DISTINCT/AVG/MAX/MIN/NUL）或字段表达式、适用维度、责任人。\n"
    "\n"
    "复合指标最小输入：指标类型、名称、业务口径、指标主题/目录、计算公式、责任人；公式中的\n"
    "token 必须通过“引用指标”（token=指标名称或ID）或“公式字段映射”明确解析。\n"
    "\n"
    "筛选使用 WebFilterData JSON；责任人填写用户名/姓名，或使用“当前登录用户”。先运行 schema\n"
    "或 init 取得当前契约，再用 normalize --check-only --output json-v1 做创建前校验。";

// One line after the error for a person at a terminal: which row came
// closest to a header, or how to run without the sibling.
Error withTerminalHint(const Error& e) {
  // The hint is chosen by the typed payload found in the error, not by its message text. It stays
  // empty for other errors, which are then returned unchanged.
  std::string hint;
  if (const auto* h = e.find<metrictemplate::HeaderNotFound>()) {
    // Row 0 means there was no row to compare with the header, so the hint names neither sheet nor
    // row.
    if (h->Row == 0) {
      hint = "提示：文件中没有非空行；可运行 zururirodo template schema 查看模板列名";
    } else {
      std::string cells;
      // The separator goes in front of each cell but the first, so two unknown cells come out as
      // two quoted names with one "、" between them. With no unknown cells the string stays empty
      // and the shorter wording below is used.
      for (const std::string& c : h->UnknownCells) {
        if (!cells.empty()) cells += "、";
        cells += text::quote(c);
      }
      hint = cells.empty()
                 ? fmt::format("提示：最接近表头的是 {} 第 {} 行；可运行 zururirodo template schema "
                               "查看模板列名",
                               text::quote(h->Sheet), h->Row)
                 : fmt::format("提示：最接近表头的是 {} 第 {} 行，其中 {} 不是模板列名；可运行 "
                               "zururirodo template schema 查看模板列名",
                               text::quote(h->Sheet), h->Row, cells);
    }
  } else if (e.find<cliClientUnavailable>() != nullptr) {
    hint = "提示：没有 vuzozir 时，可加 --skip-biz-attrs --skip-id-resolve 离线标准化";
  }
  if (hint.empty()) return e;
  // The wrapper repeats the original message and takes the original error along. The hint travels
  // beside them as an ErrorHint, so the message text itself does not change.
  return Error::wrap(e.message(), e, std::make_shared<ErrorHint>(std::move(hint)));
}

}  // namespace

// ---- run functions -----------------------------------------------------------------------

Status templateSchemaRun(const TemplateSchemaOptions& opts, CommandEnv& env) {
  auto schema = metrictemplate::Schema(opts.type);
  if (!schema) return std::unexpected(schema.error());
  return printJSONValue(*env.out, metrictemplate::templateSchemaJSON(*schema));
}

Status templateInitRun(const TemplateInitOptions& opts, CommandEnv& env) {
  // The template step runs before anything is printed. An error from printJSONValue therefore
  // comes back when InitTemplate has already succeeded.
  auto result = metrictemplate::InitTemplate(opts.type, opts.out);
  if (!result) return std::unexpected(result.error());
  return printJSONValue(*env.out, metrictemplate::initOutputJSON(*result));
}

Status templateNormalizeRun(const TemplateNormalizeOptions& opts, CommandEnv& env) {
  // Checked before the lookups, the progress display and the input are touched, so a wrong flag
  // combination ends with nothing read or written.
  if (auto ok = checkMetricTemplateOutputFlag(opts.checkOnly, opts.outputGiven, opts.output); !ok) {
    return ok;
  }
  // Normalize gets this object for its name lookups, and the progress callback below refers to
  // progress and inputName. All three are locals that must last until Normalize returns.
  platformNames names(env);
  TerminalProgress progress(env.err, env.errIsTerminal, env.progressDelay);
  std::string inputName = text::trim(opts.input);
  // Only the progress line uses the shortened name: "data/q1/metrics.xlsx" is shown as
  // "metrics.xlsx". Normalize itself receives opts.input as given.
  if (auto slash = inputName.rfind('/'); slash != std::string::npos) inputName.erase(0, slash + 1);
  auto report = metrictemplate::Normalize(
      {
          .InputPath = opts.input,
          .OutputPath = opts.out,
          .ReportPath = opts.report,
          .ProjectID = opts.projectID,
          .ParentDirID = opts.parentDirID,
          .DatasetID = opts.dsID,
          .SkipBizAttrs = opts.skipBizAttrs,
          .SkipIDResolve = opts.skipIDResolve,
          .CheckOnly = opts.checkOnly,
          .OnProgress =
              [&](const metrictemplate::NormalizeProgress& p) {
                using Step = metrictemplate::NormalizeProgress::Step;
                // The numeric value of the stage identifies the step for the progress display, so
                // the order of the Step enumerators matters here.
                const int step = static_cast<int>(p.Stage);
                switch (p.Stage) {
                  case Step::Reading:
                    progress.show(step, fmt::format("正在读取 {}…", inputName));
                    break;
                  case Step::Normalizing:
                    // With 120 of 500 rows done the line reads "正在标准化 120/500 行".
                    progress.show(step, fmt::format("正在标准化 {}/{} 行", p.Done, p.Total));
                    break;
                  case Step::Writing: progress.show(step, "正在写入标准模板…"); break;
                  case Step::Idle: progress.pause(); break;
                }
              },
      },
      names);
  // Ends the progress display on success and failure alike, before a result or an error is
  // printed.
  progress.finish();
  if (!report) {
    // Only a person at a terminal gets the extra hint; otherwise the error goes back as Normalize
    // made it.
    if (env.errIsTerminal) return fail(withTerminalHint(report.error()));
    return std::unexpected(report.error());
  }
  // The two modes end differently. A check returns an error once the report counts one, while a
  // full run with faulty rows mentions them in its JSON and still returns the status of the print.
  if (opts.checkOnly) return printMetricTemplateCheckResult(*env.out, *report);
  return printJSONValue(*env.out, metricTemplateNormalizeResult(*report));
}

Status templateExplainErrorRun(const TemplateExplainErrorOptions& opts, CommandEnv& env) {
  if (auto ok = checkMetricTemplateExplainFormat(opts.json, opts.format); !ok) return ok;
  auto report = metrictemplate::ReadReport(opts.report);
  if (!report) return std::unexpected(report.error());
  // The returned status tells only whether printing worked. A report full of errors is still
  // explained successfully, with "valid" set to false in the output.
  return printMetricTemplateExplainResult(*env.out, *report);
}

// ---- what normalize and explain-error print ----------------------------------------------

Status checkMetricTemplateOutputFlag(bool checkOnly, bool outputGiven, std::string_view output) {
  // The value is trimmed first, so " json-v1 " passes. Leaving --output out passes too, because
  // the flag defaults to this contract.
  if (checkOnly && text::trimSpace(output) != kOutputContract) {
    return fail("--check-only 的 --output 仅支持 json-v1");
  }
  // The value alone cannot show whether the user typed the flag, since its default is already
  // json-v1. outputGiven makes that difference, so a plain normalize run is not refused.
  if (!checkOnly && outputGiven) {
    return fail("--output json-v1 仅用于 --check-only；写入 Excel 请使用 --out");
  }
  return {};
}

ordered_json metricTemplateCheckResult(const Report& report) {
  // Keys in ascending order, as the printer sorts every other object.
  ordered_json result = ordered_json::object();
  // ordered_json keeps insertion order, so the order of these lines is the order in the output. A
  // new key has to go in at its alphabetical place.
  result["command"] = "template.normalize.check";
  result["diagnostics"] = metrictemplate::DiagnosticsJSON(report);
  result["errorCodes"] = metrictemplate::ErrorCodes(report);
  result["schemaVersion"] = kSchemaVersion;
  result["summary"] = metrictemplate::ReportJSON(report);
  // Uses the same count that printMetricTemplateCheckResult turns into an error, so "valid" and
  // the returned status agree.
  result["valid"] = metrictemplate::ErrorCount(report) == 0;
  return result;
}

// The count goes into the message and into a typed payload, so a caller can recognize this failure
// and read the number without parsing text.
Error newMetricTemplateValidationError(int count) {
  auto payload = std::make_shared<metricTemplateValidationError>();
  payload->Count = count;
  return Error(fmt::format("[TEMPLATE_VALIDATION_FAILED] 模板存在 {} 个真实错误", count),
               std::move(payload));
}

Status printMetricTemplateCheckResult(std::ostream& out, const Report& report) {
  // The JSON goes out before the count is judged, so an invalid template yields both the full
  // diagnostics and an error. If printing fails, that error is returned instead.
  if (auto ok = printJSONValue(out, metricTemplateCheckResult(report)); !ok) return ok;
  if (int count = metrictemplate::ErrorCount(report); count >= 1) {
    return std::unexpected(newMetricTemplateValidationError(count));
  }
  return {};
}

std::string metricTemplateNormalizeMessage(const Report& report) {
  // Both counts must be zero or less for the all-clear text. With 2 error rows and 1 row to
  // review, the other text reports "2 行错误、1 行待确认".
  if (report.ErrorRowCount <= 0 && report.NeedsReviewCount <= 0) {
    return "已生成标准指标模板，所有真实指标行均为可创建。请先让用户确认该 Excel；"
           "确认后再生成指标创建计划，确认前不要执行指标创建。";
  }
  return fmt::format(
      "已生成标准指标模板，但仍有 {} 行错误、{} 行待确认。请让用户在本次返回的标准模板 Excel "
      "中修改/确认，修改完成后重新上传给我，再次执行 template "
      "normalize；所有真实指标行变为可创建前，"
      "不要进入创建计划或执行指标创建。",
      report.ErrorRowCount, report.NeedsReviewCount);
}

std::string metricTemplateNormalizeNextStep(const Report& report) {
  // This is the exact opposite of the test in metricTemplateNormalizeMessage. Change both
  // together, or "message" and "nextStep" could contradict each other.
  if (report.ErrorRowCount > 0 || report.NeedsReviewCount > 0) {
    return "把本次生成的标准模板 Excel 返回给用户，提示用户直接在该 Excel 中查看“汇总”“行状态”"
           "“问题说明”和高亮字段并完成修改；用户修改完成后重新上传给我，再执行 zururirodo "
           "template normalize。";
  }
  return "返回标准 Excel 给用户做最终确认；用户确认后，按依赖顺序生成指标创建计划。";
}

ordered_json metricTemplateNormalizeResult(const Report& report) {
  ordered_json result = ordered_json::object();
  result["message"] = metricTemplateNormalizeMessage(report);
  result["nextStep"] = metricTemplateNormalizeNextStep(report);
  // Always true: it says that normalization produced a report, not that the rows are free of
  // errors. Row problems show in "message", "nextStep" and "summary".
  result["normalized"] = true;
  result["output"] = report.OutputPath;
  result["report"] = report.ReportPath;
  result["summary"] = metrictemplate::ReportJSON(report);
  return result;
}

Status checkMetricTemplateExplainFormat(bool jsonFlag, std::string_view format) {
  // The --json switch settles it whatever the format is. Without it the format is compared after
  // trimming and lowercasing, so " JSON " passes and "table" is refused.
  if (jsonFlag || text::toLower(text::trimSpace(format)) == "json") return {};
  return fail("template explain-error 只支持 --json 或 -f json");
}

// Also serves as the frame for the item-by-item printing below, so a key added here appears in
// both ways of output. That printing replaces only "diagnostics" and "valid".
ordered_json metricTemplateExplainResult(const Report& report) {
  ordered_json result = ordered_json::object();
  result["command"] = "template.explain-error";
  result["diagnostics"] = metrictemplate::DiagnosticsJSON(report);
  result["schemaVersion"] = kSchemaVersion;
  result["valid"] = metrictemplate::ErrorCount(report) == 0;
  return result;
}

Status printMetricTemplateExplainResult(std::ostream& out, const Report& report) {
  // An empty list is printed whole, as "[]". The path below would open the list and break the line
  // even with no items to put in it.
  if (report.Diagnostics.empty()) return printJSONValue(out, metricTemplateExplainResult(report));
  // Written a diagnostic at a time: a large report's diagnostics are never
  // held a second time as JSON. The frame is the result with an empty list,
  // which the items then fill in at the indentation the whole would have.
  ordered_json frame = metricTemplateExplainResult(Report{});
  // Sets an explicit empty array, because the search below needs the text "[]" whatever an empty
  // Report gives for this key.
  frame["diagnostics"] = ordered_json::array();
  // The frame was built from an empty Report, so its own "valid" says nothing about the real one
  // and is replaced.
  frame["valid"] = metrictemplate::ErrorCount(report) == 0;
  auto text = jsonx::write(frame, true);
  if (!text) return std::unexpected(text.error());
  constexpr std::string_view kEmptyList = "\"diagnostics\": []";
  // Splits the frame around the empty list: the part before it is written now, the part after it
  // once the items are out. kEmptyList must match the writer's indented form to the character,
  // including the space after the colon.
  const std::size_t at = text->find(kEmptyList);
  out << std::string_view(*text).substr(0, at) << "\"diagnostics\": [\n";
  // The loop also stops as soon as the stream fails; the test after the flush then reports it.
  for (std::size_t i = 0; i < report.Diagnostics.size() && out; ++i) {
    auto item = jsonx::write(metrictemplate::DiagnosticJSON(report.Diagnostics[i]), true);
    if (!item) return std::unexpected(item.error());
    // Each item was written as if it stood at the left margin. Four spaces at its start and after
    // every line break move it to its depth in the list, so a line indented by 2 ends up at 6.
    std::string indented = "    ";
    for (char c : *item) {
      indented += c;
      if (c == '\n') indented += "    ";
    }
    // With two items the first ends in ",\n" and the second in "\n", so no comma precedes the
    // closing bracket.
    indented += i + 1 < report.Diagnostics.size() ? ",\n" : "\n";
    out << indented;
  }
  out << "  ]" << std::string_view(*text).substr(at + kEmptyList.size()) << '\n';
  // Buffered output may fail only when it is flushed, for example on a full disk, so the flush has
  // to come before the test.
  out.flush();
  if (!out) return fail("写出 JSON 结果失败");
  return {};
}

// ---- registration ------------------------------------------------------------------------

std::unique_ptr<Command> newTemplateSchemaCmd(CommandEnv& env,
                                              CommandRun<TemplateSchemaOptions> runF) {
  // The command and its flags share this object: parsing writes into it and the run function reads
  // it. The other builders here follow the same pattern.
  auto opts = std::make_shared<TemplateSchemaOptions>();
  auto cmd = newCommand<TemplateSchemaOptions>(
      Spec{
          .use = "schema",
          .shortHelp = "输出原子/复合指标模板的机器可读 schema",
          .args = cobrax::noArgs(),
      },
      env, opts, templateSchemaRun, std::move(runF));
  cmd->flags()
      .textVar(&opts->type, "type", "all", "模板类型: atomic|composite|all")
      .withChoices({"atomic", "composite", "all"});
  return cmd;
}

std::unique_ptr<Command> newTemplateInitCmd(CommandEnv& env, CommandRun<TemplateInitOptions> runF) {
  auto opts = std::make_shared<TemplateInitOptions>();
  auto cmd = newCommand<TemplateInitOptions>(
      Spec{
          .use = "init",
          .shortHelp = "生成符合当前 schema 的原子或复合指标最小模板",
          .longHelp = "生成带最小合法示例的 xlsx 模板。\n\n"
                      "示例:\n"
                      "  zururirodo template init --type atomic --out atomic_metrics.xlsx\n"
                      "  zururirodo template init --type composite --out composite_metrics.xlsx",
          .args = cobrax::noArgs(),
      },
      env, opts, templateInitRun, std::move(runF));
  // The empty default is not one of the choices. When --type is left out, InitTemplate receives an
  // empty type.
  cmd->flags()
      .textVar(&opts->type, "type", "", "模板类型: atomic|composite（必填）")
      .withChoices({"atomic", "composite"});
  // An omitted --out is passed on as an empty path; the default file name in the help text is not
  // worked out here.
  cmd->flags()
      .textVar(&opts->out, "out", "", "输出 xlsx 路径；默认 metric_<type>_template.xlsx")
      .withFileExtensions({"xlsx"});
  return cmd;
}

std::unique_ptr<Command> newTemplateNormalizeCmd(CommandEnv& env,
                                                 CommandRun<TemplateNormalizeOptions> runF) {
  auto opts = std::make_shared<TemplateNormalizeOptions>();
  auto cmd = newCommand<TemplateNormalizeOptions>(
      Spec{
          .use = "normalize <excel_or_csv>",
          .shortHelp = "将客户指标 Excel 转换为标准指标模板",
          .longHelp = "将客户指标 Excel/CSV 转换为标准指标模板。\n\n"
                      "输出的标准 Excel 必须先交给用户确认；确认前不要执行批量创建。\n"
                      "默认只解析已有主题/目录/数据集 ID 并回填；找不到或多候选时会写入问题说明，"
                      "不会自动创建资源。\n"
                      "\n"
                      "\t示例:\n"
                      "  zururirodo template normalize metrics.xlsx --out standard_metrics.xlsx "
                      "--report standard_metrics_report.json\n"
                      "  zururirodo template normalize metrics.xlsx --project-id project_xxx "
                      "--parent-dir-id dir_xxx --ds-id ds_xxx",
          .args = cobrax::exactArgs(1),
      },
      env, opts, templateNormalizeRun, std::move(runF),
      [](TemplateNormalizeOptions& o, const Command& cmd, const Args& args) {
        // exactArgs(1) makes sure that there is an element 0 to read.
        o.input = args[0];
        // Must be recorded here, while the command is at hand, since the run function sees only
        // the options.
        o.outputGiven = cmd.flagChanged("output");
      });
  cmd->argFileExtensions = {"xlsx", "xlsm", "xls", "csv"};
  cobrax::FlagSet& f = cmd->flags();
  f.textVar(&opts->out, "out", "", "输出标准指标模板 xlsx 路径").withFileExtensions({"xlsx"});
  f.textVar(&opts->report, "report", "", "输出转换报告 JSON 路径").withFileExtensions({"json"});
  f.textVar(&opts->projectID, "project-id", "", "统一覆盖指标主题 ID；优先级高于 Excel");
  f.textVar(&opts->parentDirID, "parent-dir-id", "", "统一覆盖指标目录 ID；优先级高于 Excel");
  f.textVar(&opts->dsID, "ds-id", "", "统一覆盖数据集 ID；优先级高于 Excel");
  f.switchVar(&opts->skipBizAttrs, "skip-biz-attrs", false,
              "跳过当前环境指标业务属性配置读取，仅做离线标准化");
  f.switchVar(&opts->skipIDResolve, "skip-id-resolve", false,
              "跳过主题/目录/数据集 ID 自动解析，仅做离线标准化");
  f.switchVar(&opts->checkOnly, "check-only", false,
              "只校验并输出结构化诊断，不写 Excel/report、不创建指标");
  // The default lets --check-only work without --output.
  f.textVar(&opts->output, "output", "json-v1", "check-only 机器输出契约，目前仅支持 json-v1")
      .withChoices({"json-v1"});
  return cmd;
}

std::unique_ptr<Command> newTemplateExplainErrorCmd(CommandEnv& env,
                                                    CommandRun<TemplateExplainErrorOptions> runF) {
  auto opts = std::make_shared<TemplateExplainErrorOptions>();
  auto cmd = newCommand<TemplateExplainErrorOptions>(
      Spec{
          .use = "explain-error <report.json>",
          .shortHelp = "以稳定 JSON 返回模板错误的 Sheet、行、列和修正示例",
          .args = cobrax::exactArgs(1),
      },
      env, opts, templateExplainErrorRun, std::move(runF),
      [](TemplateExplainErrorOptions& o, const Command& cmd, const Args& args) {
        o.report = args[0];
        // The root declares the format flag, so its value is fetched through the command and not
        // bound to opts like --json.
        o.format = formatFlag(cmd);
      });
  cmd->flags().switchVar(&opts->json, "json", false, "输出稳定 JSON 诊断契约");
  cmd->argFileExtensions = {"json"};
  return cmd;
}

void addTemplateCommands(Command& root, CommandEnv& env) {
  // The group has no run function of its own. It is added first because the subcommands are
  // attached through the reference that add returns.
  Command& group = root.add(Spec{
      .use = "template",
      .shortHelp = "指标批量导入模板工具",
      .longHelp = kTemplateLong,
  });
  group.addCommand(newTemplateSchemaCmd(env));
  group.addCommand(newTemplateInitCmd(env));
  group.addCommand(newTemplateNormalizeCmd(env));
  group.addCommand(newTemplateExplainErrorCmd(env));
}

}  // namespace zururirodo::commands
