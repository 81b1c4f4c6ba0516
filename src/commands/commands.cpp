#include "commands/commands.h"

#include <ostream>

#include "base/text.h"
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
  try {
    auto root = newRootCommand(ctx);
    root->setOut(*ctx.env.out);
    root->setErr(*ctx.env.err);
    root->setIn(*ctx.env.in);
    cobrax::RejectUnknownSubcommands(*root);
    auto [cmd, status] = root->ExecuteC(args);
    // The output is complete: the reader gets it before the usage event is
    // sent (which may take up to half a second).
    ctx.env.out->flush();
    return Outcome{
        .status = std::move(status),
        .usageCommand = usageStatsCommandPath(cmd),
        .completionRequest = isCompletionRequest(cmd),
    };
  } catch (...) {
    Error e = uncaughtError(std::current_exception());
    *ctx.env.err << "Error: " << text::escapeControls(e.message()) << "\n";
    ctx.env.err->flush();
    return Outcome{.status = std::unexpected(std::move(e)),
                   .usageCommand = usageStatsCommandPath(nullptr)};
  }
}

void installInterruptHandling() { clifetch::installInterruptHandling(); }

}  // namespace zururirodo::commands
