#pragma once
// Public interface of the commands package: what the program's main routine
// needs to run the command tree once. Everything else of the package is
// under commands/internal/ and used by the package and its tests only.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cobrax/cobrax.h"

namespace zururirodo::commands {

class Context;  // commands/internal/context.h

struct ContextDeleter {
  void operator()(Context* ctx) const;
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// The process's standard streams, and now as the clock (the system clock
// when empty; a test build of the binary fixes it).
ContextPtr newProcessContext(std::function<std::chrono::system_clock::time_point()> now = {});

// The test build shows progress on a terminal after delay instead of about a
// second (the shipped program never calls it).
void setProgressDelay(std::chrono::milliseconds delay);

// How one run of the tree ended.
struct Outcome {
  Status status;
  // The executed command as usage statistics name it ("business-dict list";
  // "zururirodo" for the root or when no command was found).
  std::string usageCommand;
  // A shell's TAB press (the hidden completion request): not a command run.
  bool completionRequest = false;
};

// Builds the tree over ctx and runs it once with args (without the program
// name): errors are printed as "Error: ...", help and results on ctx's
// streams.
Outcome Execute(Context& ctx, const std::vector<std::string>& args);

// The command tree Execute runs, with its help and completion commands, for
// the build-time generators of man pages and completion files. ctx outlives
// the tree.
std::unique_ptr<cobrax::Command> NewCommandTree(Context& ctx);

// Sibling-CLI children are stopped when the process is interrupted.
void installInterruptHandling();

}  // namespace zururirodo::commands
