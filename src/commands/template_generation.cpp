// template schema / template init: thin wiring over the template toolkit,
// which owns the schema, the workbook writer and the no-overwrite commit.
#include <ostream>
#include <string>

#include "commands/root.h"
#include "metrictemplate/schema.h"
#include "metrictemplate/template_init.h"

namespace zururirodo::commands {
namespace {

struct TemplateGenerationFlags {
  std::string schemaType;
  std::string initType;
  std::string initOut;
} templateGenerationFlags;

// The template toolkit prints straight to the stream: a failed write (a
// full disk) must not pass for success.
Status flushedOutput(Status status, std::ostream& out) {
  if (!status) return status;
  out.flush();
  if (!out) return fail("写出 JSON 结果失败");
  return {};
}

}  // namespace

void registerTemplateGenerationCommands(cobrax::Command& group, Context& ctx) {
  TemplateGenerationFlags& gf = templateGenerationFlags;
  cobrax::Command& schema = group.add(cobrax::Spec{
      .use = "schema",
      .shortHelp = "输出原子/复合指标模板的机器可读 schema",
      .args = cobrax::noArgs(),
      .run = [&ctx, &gf](cobrax::Command&, const cobrax::Args&) -> Status {
        return flushedOutput(metrictemplate::RunTemplateSchema(gf.schemaType, *ctx.out), *ctx.out);
      },
  });
  schema.flags().textVar(&gf.schemaType, "type", "all", "模板类型: atomic|composite|all");

  cobrax::Command& init = group.add(cobrax::Spec{
      .use = "init",
      .shortHelp = "生成符合当前 schema 的原子或复合指标最小模板",
      .longHelp = "生成带最小合法示例的 xlsx 模板。\n\n"
                  "示例:\n"
                  "  zururirodo template init --type atomic --out atomic_metrics.xlsx\n"
                  "  zururirodo template init --type composite --out composite_metrics.xlsx",
      .args = cobrax::noArgs(),
      .run = [&ctx, &gf](cobrax::Command&, const cobrax::Args&) -> Status {
        return flushedOutput(metrictemplate::RunTemplateInit(gf.initType, gf.initOut, *ctx.out),
                             *ctx.out);
      },
  });
  init.flags().textVar(&gf.initType, "type", "", "模板类型: atomic|composite（必填）");
  init.flags().textVar(&gf.initOut, "out", "", "输出 xlsx 路径；默认 metric_<type>_template.xlsx");
}

}  // namespace zururirodo::commands
