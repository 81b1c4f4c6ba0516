#pragma once
// The command tree of zururirodo.
//
// newRootCommand builds the root and calls the group registrations below in
// the root's order. Each group lives in its own file and exposes one
// function that adds its commands (with flags, help texts and handlers) to
// the given parent; handlers capture the Context they are handed, which
// outlives the tree. Shared flags (--file/--stdin of the JSON-body commands,
// --set, --dry-run, the root's --format) are bound to ctx.flags.
#include <memory>
#include <string>

#include "cobrax/cobrax.h"
#include "commands/context.h"

namespace zururirodo::commands {

// The root with every command registered, and its pre-run hook installed.
// RejectUnknownSubcommands is applied by the caller (climain) right before
// execution.
std::unique_ptr<cobrax::Command> newRootCommand(Context& ctx);

// Group registrations, in the order the root adds them.
void registerMetricCommands(cobrax::Command& root, Context& ctx);       // create, edit, delete
void registerBatchCommands(cobrax::Command& root, Context& ctx);        // batch online/offline
void registerProjectCommands(cobrax::Command& root, Context& ctx);      // project-create, dir-create
void registerAccelerateCommands(cobrax::Command& root, Context& ctx);   // accelerate ...
void registerMetricTreeCommands(cobrax::Command& root, Context& ctx);   // metric-tree ...
// The `template` group itself is made by newRootCommand; these add its
// subcommands: schema and init, then normalize and explain-error.
void registerTemplateGenerationCommands(cobrax::Command& templateGroup, Context& ctx);
void registerTemplateNormalizeCommands(cobrax::Command& templateGroup, Context& ctx);
void registerPublicDimCommands(cobrax::Command& root, Context& ctx);    // public-dim ...
void registerBusinessDictCommands(cobrax::Command& root, Context& ctx); // business-dict ...
void registerFetchCommand(cobrax::Command& root, Context& ctx);         // fetch

// The command path reported to usage statistics: the executed command's
// path without the root name ("business-dict list"); for the root itself
// its own name; "zururirodo" when no command is known.
std::string usageStatsCommandPath(const cobrax::Command* cmd);

// The dotted request-metadata path of cmd ("business-dict.list"; empty for
// the root), as the pre-run hook records it in Context::commandPath.
std::string requestCommandPath(const cobrax::Command& cmd);

// The error of a command that is registered but not built yet.
Status notImplemented(const cobrax::Command& cmd);

}  // namespace zururirodo::commands
