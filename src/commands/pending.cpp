// Commands registered with their final flags and help texts whose handlers
// are not built yet: each fails with "命令 <path> 尚未实现". When a group gets
// its own file, its block moves there and leaves this file.
#include "commands/root.h"
#include "commands/template_normalize.h"

namespace zururirodo::commands {
namespace {

using cobrax::Command;
using cobrax::Spec;


}  // namespace

// ---- template schema, init ----------------------------------------------------------

// ---- template normalize, explain-error ------------------------------------------------

namespace {
// One process-wide set of flag values. It has static storage because the flag parser writes to
// these fields and the handlers read them after the register function has returned; a local struct
// would be gone by then. `json` belongs to explain-error, the other fields to normalize.
struct TemplateNormalizeFlags {
  std::string out;
  std::string report;
  std::string projectID;
  std::string parentDirID;
  std::string dsID;
  bool skipBizAttrs = false;
  bool skipIDResolve = false;
  bool checkOnly = false;
  std::string output;
  bool json = false;
} templateNormalizeFlags;
}  // namespace

// Adds both commands to `group`. The handlers capture `ctx` by reference, so it must outlive the
// command tree.
void registerTemplateNormalizeCommands(Command& group, Context& ctx) {
  TemplateNormalizeFlags& nf = templateNormalizeFlags;
  Command& normalize = group.add(Spec{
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
      .run = [&ctx](Command& cmd, const cobrax::Args& args) -> Status {
        const TemplateNormalizeFlags& nf = templateNormalizeFlags;
        // OutputGiven records whether the user typed --output. The value alone cannot tell, since
        // the flag defaults to "json-v1" and reads the same whether it was typed or left out.
        metricTemplateNormalizeRequest request{
            .Input = args[0],
            .Out = nf.out,
            .Report = nf.report,
            .ProjectID = nf.projectID,
            .ParentDirID = nf.parentDirID,
            .DatasetID = nf.dsID,
            .SkipBizAttrs = nf.skipBizAttrs,
            .SkipIDResolve = nf.skipIDResolve,
            .CheckOnly = nf.checkOnly,
            .Output = nf.output,
            .OutputGiven = cmd.flagChanged("output"),
        };
        // The environment is built when the command runs, not when it is registered. `env.client`
        // is handed over without being called here, so the callee decides if and when a client is
        // obtained.
        CommandEnv env = CommandEnv::of(ctx);
        return runMetricTemplateNormalize(request, *env.out, env.client);
      },
  });
  cobrax::FlagSet& f = normalize.flags();
  // Each flag is bound to the address of a field in the static struct, the same one the handler
  // reads.
  f.textVar(&nf.out, "out", "", "输出标准指标模板 xlsx 路径");
  f.textVar(&nf.report, "report", "", "输出转换报告 JSON 路径");
  f.textVar(&nf.projectID, "project-id", "", "统一覆盖指标主题 ID；优先级高于 Excel");
  f.textVar(&nf.parentDirID, "parent-dir-id", "", "统一覆盖指标目录 ID；优先级高于 Excel");
  f.textVar(&nf.dsID, "ds-id", "", "统一覆盖数据集 ID；优先级高于 Excel");
  f.switchVar(&nf.skipBizAttrs, "skip-biz-attrs", false,
              "跳过当前环境指标业务属性配置读取，仅做离线标准化");
  f.switchVar(&nf.skipIDResolve, "skip-id-resolve", false,
              "跳过主题/目录/数据集 ID 自动解析，仅做离线标准化");
  f.switchVar(&nf.checkOnly, "check-only", false,
              "只校验并输出结构化诊断，不写 Excel/report、不创建指标");
  f.textVar(&nf.output, "output", "json-v1", "check-only 机器输出契约，目前仅支持 json-v1");

  Command& explain = group.add(Spec{
      .use = "explain-error <report.json>",
      .shortHelp = "以稳定 JSON 返回模板错误的 Sheet、行、列和修正示例",
      .args = cobrax::exactArgs(1),
      .run = [&ctx](Command&, const cobrax::Args& args) -> Status {
        // Needs no client: it gets the report path, the flag, the output format and the output
        // stream, and nothing else from the context.
        return runMetricTemplateExplainError(args[0], templateNormalizeFlags.json,
                                             ctx.flags.format, *ctx.out);
      },
  });
  // `nf` still refers to the struct shared with normalize, but this flag is registered on
  // explain-error alone.
  explain.flags().switchVar(&nf.json, "json", false, "输出稳定 JSON 诊断契约");
}

}  // namespace zururirodo::commands
