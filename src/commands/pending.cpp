// Commands registered with their final flags and help texts whose handlers
// are not built yet: each fails with "命令 <path> 尚未实现". When a group gets
// its own file, its block moves there and leaves this file.
#include "commands/root.h"

namespace zururirodo::commands {
namespace {

using cobrax::Command;
using cobrax::Spec;

cobrax::RunFunc pending() {
  return [](Command& cmd, const cobrax::Args&) { return notImplemented(cmd); };
}

constexpr const char* kSetHelp = "覆盖字段，格式 key=value；支持点路径，可重复";
constexpr const char* kDryRunHelp = "只输出请求方法、路径和请求体，不提交";
constexpr const char* kReplaceHelp = "直接提交输入 JSON，不先读取现有详情并合并";

}  // namespace

// ---- create, edit, delete ---------------------------------------------------------

namespace {
struct MetricFlags {
  bool confirm = false;
  bool replace = false;
} metricFlags;
}  // namespace

void registerMetricCommands(Command& root, Context& ctx) {
  SharedFlags& sf = ctx.flags;
  Command& create = root.add(Spec{
      .use = "create",
      .shortHelp = "新建原子指标",
      .args = cobrax::noArgs(),
      .run = pending(),
  });
  create.flags().textVar(&sf.file, "file", "", "指标请求体 JSON 文件");
  create.flags().switchVar(&sf.stdinBody, "stdin", false, "从 stdin 读取指标请求体 JSON");
  create.flags().textArrayVar(&sf.set, "set", kSetHelp);
  create.flags().switchVar(&sf.dryRun, "dry-run", false, kDryRunHelp);
  create.flags().switchVar(&metricFlags.confirm, "confirm", false,
                           "保存前校验发现冲突时仍确认继续提交");

  Command& edit = root.add(Spec{
      .use = "edit <metric_id>",
      .shortHelp = "编辑原子指标",
      .args = cobrax::exactArgs(1),
      .run = pending(),
  });
  edit.flags().textVar(&sf.file, "file", "", "指标 patch/full JSON 文件");
  edit.flags().switchVar(&sf.stdinBody, "stdin", false, "从 stdin 读取指标 patch/full JSON");
  edit.flags().textArrayVar(&sf.set, "set", kSetHelp);
  edit.flags().switchVar(&metricFlags.replace, "replace", false, kReplaceHelp);
  edit.flags().switchVar(&sf.dryRun, "dry-run", false, kDryRunHelp);
  edit.flags().switchVar(&metricFlags.confirm, "confirm", false,
                         "保存前校验或影响校验有风险时仍确认继续提交");

  Command& del = root.add(Spec{
      .use = "delete <metric_id>",
      .shortHelp = "删除指标",
      .args = cobrax::exactArgs(1),
      .run = pending(),
  });
  del.flags().switchVar(&metricFlags.confirm, "confirm", false,
                        "确认删除；未设置时只执行删除影响校验");
  del.flags().switchVar(&sf.dryRun, "dry-run", false, "只输出将执行的删除校验和删除请求，不提交");
}

// ---- accelerate ---------------------------------------------------------------------

namespace {
struct AccelerateFlags {
  std::string dsID;
  std::string fdID;
  std::string aggrType;
  std::vector<std::string> dims;
  std::string timeDim;
  std::string filterJSON;
  std::string filterFile;
  bool replace = false;
  bool confirm = false;
  std::vector<std::string> priorities;
} accelerateFlags;
}  // namespace

void registerAccelerateCommands(Command& root, Context& ctx) {
  SharedFlags& sf = ctx.flags;
  AccelerateFlags& af = accelerateFlags;
  Command& group = root.add(Spec{
      .use = "accelerate",
      .aliases = {"acceleration", "acc"},
      .shortHelp = "指标查询加速写操作",
      .longHelp = "指标查询加速写操作，包括创建、编辑、删除和优先级调整。\n\n"
                  "查询加速列表请使用 vuzozir:\n"
                  "  vuzozir metric accelerate list <metric_id>",
  });
  Command& create = group.add(Spec{
      .use = "create <metric_id>",
      .shortHelp = "创建指标查询加速",
      .longHelp =
          "创建指标查询加速。请求体字段为 dsId、fdId、aggrType、applicableDims、timeDim、filter。\n"
          "\t可通过 --file / --stdin 提供 JSON，也可通过 --ds-id、--fd-id、--aggr-type、--dim、"
          "--time-dim、--filter-json / --filter-file 直接指定。\n"
          "\n"
          "\t示例:\n"
          "\tzururirodo accelerate create metric_xxx --ds-id ds_xxx --fd-id fd_xxx --aggr-type SUM "
          "--dim 省份 --time-dim 日期\n"
          "\tzururirodo accelerate create metric_xxx --ds-id ds_xxx --fd-id fd_xxx --aggr-type SUM "
          "--filter-file filter.json --dry-run\n"
          "\tzururirodo accelerate create metric_xxx --file accelerate.json --dry-run",
      .args = cobrax::exactArgs(1),
      .run = pending(),
  });
  Command& edit = group.add(Spec{
      .use = "edit <accelerate_metric_id>",
      .shortHelp = "编辑指标查询加速",
      .longHelp =
          "编辑指标查询加速。请求体字段为 dsId、fdId、aggrType、applicableDims、timeDim、filter。\n"
          "\t默认先获取加速指标详情，再合并 JSON 文件/stdin、快捷参数和 --set；使用 --replace "
          "时直接提交输入 JSON。\n"
          "\t后端接口按加速指标 ID 原地更新，不删除重建。",
      .args = cobrax::exactArgs(1),
      .run = pending(),
  });
  for (Command* c : {&create, &edit}) {
    cobrax::FlagSet& f = c->flags();
    f.textVar(&sf.file, "file", "", "查询加速请求体 JSON 文件");
    f.switchVar(&sf.stdinBody, "stdin", false, "从 stdin 读取查询加速请求体 JSON");
    f.textVar(&af.dsID, "ds-id", "", "加速数据集 ID");
    f.textVar(&af.fdID, "fd-id", "", "加速指标字段 ID");
    f.textVar(&af.aggrType, "aggr-type", "", "聚合方式，如 SUM/AVG/COUNT");
    f.textSliceVar(&af.dims, "dim", "适用维度名称，可多次指定，也支持逗号/顿号分隔");
    f.textVar(&af.timeDim, "time-dim", "", "时间维度名称或字段 ID");
    f.textVar(&af.filterJSON, "filter-json", "",
              "查询加速筛选条件 WebFilterData JSON；传 null 可清空");
    f.textVar(&af.filterFile, "filter-file", "", "查询加速筛选条件 WebFilterData JSON 文件");
    f.textArrayVar(&sf.set, "set", kSetHelp);
    f.switchVar(&sf.dryRun, "dry-run", false, kDryRunHelp);
  }
  edit.flags().switchVar(&af.replace, "replace", false, kReplaceHelp);

  Command& del = group.add(Spec{
      .use = "delete <accelerate_metric_id>",
      .shortHelp = "删除指标查询加速",
      .longHelp = "删除指标查询加速。默认只输出阻断提示；确认删除请追加 --confirm。",
      .args = cobrax::exactArgs(1),
      .run = pending(),
  });
  del.flags().switchVar(&af.confirm, "confirm", false, "确认删除");
  del.flags().switchVar(&sf.dryRun, "dry-run", false, kDryRunHelp);

  Command& priority = group.add(Spec{
      .use = "priority <metric_id>",
      .shortHelp = "调整指标查询加速优先级",
      .longHelp = "调整指标查询加速优先级。请求体为 {\"acceleratePriorities\":{\"acc_id\":1}}。\n"
                  "可通过 --file / --stdin 提供完整请求体，也可重复指定 --priority acc_id=数字。",
      .args = cobrax::exactArgs(1),
      .run = pending(),
  });
  priority.flags().textVar(&sf.file, "file", "", "优先级请求体 JSON 文件");
  priority.flags().switchVar(&sf.stdinBody, "stdin", false, "从 stdin 读取优先级请求体 JSON");
  priority.flags().textArrayVar(&af.priorities, "priority", "优先级，格式 acc_id=数字；可重复");
  priority.flags().switchVar(&sf.dryRun, "dry-run", false, kDryRunHelp);
}

// ---- template schema, init ----------------------------------------------------------

namespace {
struct TemplateGenerationFlags {
  std::string schemaType;
  std::string initType;
  std::string initOut;
} templateGenerationFlags;
}  // namespace

void registerTemplateGenerationCommands(Command& group, Context&) {
  TemplateGenerationFlags& gf = templateGenerationFlags;
  Command& schema = group.add(Spec{
      .use = "schema",
      .shortHelp = "输出原子/复合指标模板的机器可读 schema",
      .args = cobrax::noArgs(),
      .run = pending(),
  });
  schema.flags().textVar(&gf.schemaType, "type", "all", "模板类型: atomic|composite|all");

  Command& init = group.add(Spec{
      .use = "init",
      .shortHelp = "生成符合当前 schema 的原子或复合指标最小模板",
      .longHelp = "生成带最小合法示例的 xlsx 模板。\n\n"
                  "示例:\n"
                  "  zururirodo template init --type atomic --out atomic_metrics.xlsx\n"
                  "  zururirodo template init --type composite --out composite_metrics.xlsx",
      .args = cobrax::noArgs(),
      .run = pending(),
  });
  init.flags().textVar(&gf.initType, "type", "", "模板类型: atomic|composite（必填）");
  init.flags().textVar(&gf.initOut, "out", "", "输出 xlsx 路径；默认 metric_<type>_template.xlsx");
}

// ---- template normalize, explain-error ------------------------------------------------

namespace {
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

void registerTemplateNormalizeCommands(Command& group, Context&) {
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
      .run = pending(),
  });
  cobrax::FlagSet& f = normalize.flags();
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
      .run = pending(),
  });
  explain.flags().switchVar(&nf.json, "json", false, "输出稳定 JSON 诊断契约");
}

}  // namespace zururirodo::commands
