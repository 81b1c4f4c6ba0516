/*
 * Builds the common shape of create, edit and delete commands, so that the groups using it share
 * one set of flags. Each builder makes a shared options object, hands it to newCommand with the
 * run functions, and then binds flags to the fields of that same object. Parsing therefore fills
 * what the handler later reads.
 */
#include "commands/internal/shared_flags.h"

#include <utility>

namespace zururirodo::commands {

// The flags write through the addresses taken here, so body must stay alive and in place for as
// long as f can be parsed.
void bindBodyFlags(cobrax::FlagSet& f, BodyInput& body, const FlagHelp& help) {
  f.textVar(&body.file, "file", "", help.file).withFileExtensions({"json"});
  f.switchVar(&body.stdinBody, "stdin", false, help.stdinBody);
  f.textArrayVar(&body.set, "set", help.set);
}

std::unique_ptr<cobrax::Command> newBodyCreateCmd(cobrax::Spec def, CommandEnv& env,
                                                  CommandRun<BodyCreateOptions> run,
                                                  CommandRun<BodyCreateOptions> runF,
                                                  const FlagHelp& help) {
  // opts is copied into newCommand, not moved, because the flag bindings below still need it.
  auto opts = std::make_shared<BodyCreateOptions>();
  auto cmd = newCommand<BodyCreateOptions>(std::move(def), env, opts, std::move(run),
                                           std::move(runF));
  bindBodyFlags(cmd->flags(), opts->body, help);
  cmd->flags().switchVar(&opts->dryRun, "dry-run", false, help.dryRun);
  return cmd;
}

std::unique_ptr<cobrax::Command> newBodyEditCmd(cobrax::Spec def, CommandEnv& env,
                                                CommandRun<BodyEditOptions> run,
                                                CommandRun<BodyEditOptions> runF,
                                                const FlagHelp& help) {
  auto opts = std::make_shared<BodyEditOptions>();
  // Unlike create, edit and delete pass takeID as a further argument.
  auto cmd = newCommand<BodyEditOptions>(std::move(def), env, opts, std::move(run),
                                         std::move(runF), takeID<BodyEditOptions>);
  bindBodyFlags(cmd->flags(), opts->body, help);
  cmd->flags().switchVar(&opts->replace, "replace", false, help.replace);
  cmd->flags().switchVar(&opts->dryRun, "dry-run", false, help.dryRun);
  return cmd;
}

std::unique_ptr<cobrax::Command> newDeleteCmd(cobrax::Spec def, CommandEnv& env,
                                              CommandRun<DeleteOptions> run,
                                              CommandRun<DeleteOptions> runF,
                                              const FlagHelp& help) {
  auto opts = std::make_shared<DeleteOptions>();
  auto cmd = newCommand<DeleteOptions>(std::move(def), env, opts, std::move(run), std::move(runF),
                                       takeID<DeleteOptions>);
  // Both switches start as false, so a plain delete reaches its run function with confirm unset.
  cmd->flags().switchVar(&opts->confirm, "confirm", false, help.confirm);
  cmd->flags().switchVar(&opts->dryRun, "dry-run", false, help.dryRun);
  return cmd;
}

}  // namespace zururirodo::commands
