#pragma once
// `fetch <method> <path>`: one platform request passed through the sibling
// CLI as it is; the response is printed unparsed.
#include <memory>
#include <string>

#include "base/error.h"
#include "cobrax/cobrax.h"
#include "commands/internal/command.h"

namespace zururirodo::commands {

struct FetchOptions {
  std::string method{};  // <method> as given
  std::string path{};    // <path> as given
  std::string file{};
  bool stdinBody = false;
};

Status fetchRun(const FetchOptions& opts, CommandEnv& env);
std::unique_ptr<cobrax::Command> newFetchCmd(CommandEnv& env, CommandRun<FetchOptions> runF = {});

}  // namespace zururirodo::commands
