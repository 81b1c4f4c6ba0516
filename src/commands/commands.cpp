#include "commands/commands.h"

#include "clifetch/clifetch.h"
#include "cobrax/cobrax.h"
#include "commands/internal/context.h"
#include "commands/internal/root.h"

namespace zururirodo::commands {

namespace {

// TAB presses in a shell run the hidden completion request; they are not
// commands and must stay fast, so they produce no usage event.
bool isCompletionRequest(const cobrax::Command* cmd) {
  return cmd != nullptr && cmd->hidden && cmd->parent() != nullptr &&
         cmd->parent()->parent() == nullptr &&
         (cmd->name() == "__complete" || cmd->name() == "__completeNoDesc");
}

}  // namespace

void ContextDeleter::operator()(Context* ctx) const { delete ctx; }

ContextPtr newProcessContext(std::function<std::chrono::system_clock::time_point()> now) {
  ContextPtr ctx(new Context(Context::forProcess()));
  ctx->env.now = std::move(now);
  return ctx;
}

Outcome Execute(Context& ctx, const std::vector<std::string>& args) {
  auto root = newRootCommand(ctx);
  root->setOut(*ctx.env.out);
  root->setErr(*ctx.env.err);
  root->setIn(*ctx.env.in);
  cobrax::RejectUnknownSubcommands(*root);
  auto [cmd, status] = root->ExecuteC(args);
  return Outcome{
      .status = std::move(status),
      .usageCommand = usageStatsCommandPath(cmd),
      .completionRequest = isCompletionRequest(cmd),
  };
}

void installInterruptHandling() { clifetch::installInterruptHandling(); }

}  // namespace zururirodo::commands
