/*
 * Builds the zururirodo command tree and derives path strings from commands. newRootCommand binds
 * the output format to the Context, installs a pre-run hook, then passes the root and the
 * Context's CommandEnv to one group function after another. The tree keeps references to the
 * Context, so the Context must outlive it.
 */
#include "commands/internal/root.h"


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

}  // namespace

std::string requestCommandPath(const cobrax::Command& cmd) {
  std::vector<std::string> names;
  // Inserting at the front turns the leaf-to-root walk into root-to-leaf order. The root has no
  // parent, which ends the loop and keeps its own name out; for the root itself the list is empty.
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
  // "zururirodo business-dict list" splits into three words, and the loop from index 1 gives
  // "business-dict list".
  if (parts.size() <= 1) return cmd->name();
  std::string out;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) out += " ";
    out += parts[i];
  }
  return out;
}

std::unique_ptr<cobrax::Command> newRootCommand(Context& ctx) {
  auto root = std::make_unique<cobrax::Command>(cobrax::Spec{
      .use = "zururirodo",
      .shortHelp = "Norvane BI 指标写操作 CLI",
      .longHelp = kRootLong,
  });
  root->persistentFlags()
      .textVar(&ctx.root.format, "format", 'f', "json",
               "输出格式: json；business-dict list/get 额外支持 table")
      .withChoices({"json", "table"});
  // Before any handler: handler errors print without usage, and the running
  // command's path becomes the request metadata of every sibling call.
  root->persistentPreRun = [&ctx](cobrax::Command& cmd, const cobrax::Args&) -> Status {
    cmd.root().silenceUsage = true;
    ctx.commandPath = requestCommandPath(cmd);
    return {};
  };

  CommandEnv& env = ctx.env;
  addMetricCommands(*root, env);
  addBatchCommands(*root, env);
  addProjectCommands(*root, env);
  addAccelerateCommands(*root, env);
  addMetricTreeCommands(*root, env);
  addTemplateCommands(*root, env);
  addPublicDimCommands(*root, env);
  addBusinessDictCommands(*root, env);
  addFetchCommand(*root, env);
  return root;
}

}  // namespace zururirodo::commands
