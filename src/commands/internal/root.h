#pragma once
// The command tree of zururirodo.
//
// newRootCommand builds the root and adds the groups in the root's order.
// Each group lives in its own file and exposes one add function that adds
// its commands to the given parent; each command of a group is made by its
// own newXCmd(env, runF) (see commands/internal/command.h).
#include <memory>
#include <string>
#include <string_view>
#include <string_view>

#include "cobrax/cobrax.h"
#include "commands/internal/command.h"
#include "commands/internal/context.h"

namespace zururirodo::commands {

// The root with every command registered, its --format bound to
// ctx.root.format and its pre-run hook installed.
// RejectUnknownSubcommands is applied right before execution.
std::unique_ptr<cobrax::Command> newRootCommand(Context& ctx);

// Group registrations, in the order the root adds them.
void addMetricCommands(cobrax::Command& root, CommandEnv& env);      // create, edit, delete
void addBatchCommands(cobrax::Command& root, CommandEnv& env);       // batch online/offline
void addProjectCommands(cobrax::Command& root, CommandEnv& env);     // project-create, dir-create
void addAccelerateCommands(cobrax::Command& root, CommandEnv& env);  // accelerate ...
void addMetricTreeCommands(cobrax::Command& root, CommandEnv& env);  // metric-tree ...
void addTemplateCommands(cobrax::Command& root, CommandEnv& env);    // template ...
void addPublicDimCommands(cobrax::Command& root, CommandEnv& env);   // public-dim ...
void addBusinessDictCommands(cobrax::Command& root, CommandEnv& env);  // business-dict ...
void addFetchCommand(cobrax::Command& root, CommandEnv& env);        // fetch

// The command path reported to usage statistics: the executed command's
// path without the root name ("business-dict list"); for the root itself
// its own name; "zururirodo" when no command is known.
std::string usageStatsCommandPath(const cobrax::Command* cmd);

// The dotted request-metadata path of cmd ("business-dict.list"; empty for
// the root), as the pre-run hook records it in Context::commandPath.
std::string requestCommandPath(const cobrax::Command& cmd);

}  // namespace zururirodo::commands
