#include "commands/commands.h"

#include <unistd.h>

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

// The unknown-subcommand handlers are given before ExecuteC adds the help and
// completion commands; `completion` keeps the parser's own behaviour.
std::unique_ptr<cobrax::Command> newTree(Context& ctx) {
  auto root = newRootCommand(ctx);
  root->setOut(*ctx.env.out);
  root->setErr(*ctx.env.err);
  root->setIn(*ctx.env.in);
  cobrax::RejectUnknownSubcommands(*root);
  return root;
}

}  // namespace

std::unique_ptr<cobrax::Command> NewCommandTree(Context& ctx) {
  auto root = newTree(ctx);
  cobrax::InitDefaultCommands(*root);
  return root;
}

void ContextDeleter::operator()(Context* ctx) const { delete ctx; }

namespace {
std::chrono::milliseconds progressDelay{1000};
}  // namespace

void setProgressDelay(std::chrono::milliseconds delay) { progressDelay = delay; }

ContextPtr newProcessContext(std::function<std::chrono::system_clock::time_point()> now) {
  ContextPtr ctx(new Context(Context::forProcess()));
  ctx->env.now = std::move(now);
  ctx->env.errIsTerminal = ::isatty(2) == 1;
  ctx->env.progressDelay = progressDelay;
  return ctx;
}

Outcome Execute(Context& ctx, const std::vector<std::string>& args) {
  try {
    auto root = newTree(ctx);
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
