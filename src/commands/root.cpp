#include "commands/root.h"

#include <fmt/format.h>

#include <sstream>

namespace zururirodo::commands {

namespace {

constexpr const char* kRootLong =
    "zururirodo 用于管理Norvane BI 指标平台写操作，包括指标主题/目录创建、\n"
    "原子指标创建编辑删除、指标批量上下线、公共维度写操作，以及批量指标 Excel 标准化。\n"
    "\n"
    "认证复用 vuzozir/vuzozir-lite：\n"
    "  - vuzozir: 使用当前 active profile 或 VUZOZIR_PROFILE\n"
    "  - vuzozir-lite: 使用 VUZOZIR_BASE_URL / VUZOZIR_TOKEN";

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

}  // namespace

std::string requestCommandPath(const cobrax::Command& cmd) {
  std::vector<std::string> names;
  for (const cobrax::Command* c = &cmd; c->parent() != nullptr; c = c->parent()) {
    names.insert(names.begin(), c->name());
  }
  return clifetch::CommandPath(names);
}

std::string usageStatsCommandPath(const cobrax::Command* cmd) {
  if (cmd == nullptr) return "zururirodo";
  std::istringstream words(cmd->CommandPath());
  std::vector<std::string> parts;
  for (std::string w; words >> w;) parts.push_back(w);
  if (parts.size() <= 1) return cmd->name();
  std::string out;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) out += " ";
    out += parts[i];
  }
  return out;
}

Status notImplemented(const cobrax::Command& cmd) {
  return fail(fmt::format("命令 {} 尚未实现", cmd.CommandPath()));
}

std::unique_ptr<cobrax::Command> newRootCommand(Context& ctx) {
  auto root = std::make_unique<cobrax::Command>(cobrax::Spec{
      .use = "zururirodo",
      .shortHelp = "Norvane BI 指标写操作 CLI",
      .longHelp = kRootLong,
  });
  root->persistentFlags().textVar(&ctx.flags.format, "format", 'f', "json",
                                  "输出格式: json；business-dict list/get 额外支持 table");
  // Before any handler: handler errors print without usage, and the running
  // command's path becomes the request metadata of every sibling call.
  root->persistentPreRun = [&ctx](cobrax::Command& cmd, const cobrax::Args&) -> Status {
    cmd.root().silenceUsage = true;
    ctx.commandPath = requestCommandPath(cmd);
    return {};
  };

  registerMetricCommands(*root, ctx);
  registerBatchCommands(*root, ctx);
  registerProjectCommands(*root, ctx);
  registerAccelerateCommands(*root, ctx);
  registerMetricTreeCommands(*root, ctx);
  cobrax::Command& tmpl = root->add(cobrax::Spec{
      .use = "template",
      .shortHelp = "指标批量导入模板工具",
      .longHelp = kTemplateLong,
  });
  registerTemplateGenerationCommands(tmpl, ctx);
  registerTemplateNormalizeCommands(tmpl, ctx);
  registerPublicDimCommands(*root, ctx);
  registerBusinessDictCommands(*root, ctx);
  registerFetchCommand(*root, ctx);
  return root;
}

}  // namespace zururirodo::commands
