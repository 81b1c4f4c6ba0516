#pragma once
// The shape of every command.
//
// Each command has an options record, created when the command is
// registered, with its flags bound straight into it and its positional
// arguments copied in when it runs; and one run function
//
//   Status xRun(const XOptions& opts, CommandEnv& env);
//
// that reaches nothing but its options and env: standard input, output and
// error, the clock and the platform client. Registration (flags, help texts)
// is a separate function newXCmd(env, runF) returning the command; a test
// passes runF to see the options a command line produces without running
// anything, and calls xRun directly with a CommandEnv over string streams
// and a client over a fake transport.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "cobrax/cobrax.h"

namespace zururirodo::commands {

class apiClient;  // commands/internal/api_client.h

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// Hands out the platform client when a request is due: run functions ask for
// it only after every local check has passed, so a bad input never needs the
// sibling CLI. A new client each call.
using ClientFactory = std::function<Result<std::shared_ptr<apiClient>>()>;

struct CommandEnv {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  Clock now{};  // empty: the system clock
  ClientFactory client{};
  // Standard error is a terminal a person reads: progress and hints go
  // there. Never set for captured or redirected output.
  bool errIsTerminal = false;
  // How long a run goes before its progress shows.
  std::chrono::milliseconds progressDelay{1000};

  // The time by now (or the system clock).
  TimePoint clock() const { return now ? now() : std::chrono::system_clock::now(); }
  // All of standard input ("read /dev/stdin: <cause>" on a read error).
  Result<std::string> readStdin() const;

  // The run's platform client: made through `client` on the first call and
  // handed back by later ones, so a command that reads in several places
  // asks for it once, and only when a request is due.
  Result<std::shared_ptr<apiClient>> platform();
  // Forgets the kept client; every run starts without one.
  void resetPlatform() { kept.reset(); }

  // What platform() keeps (public only so the record stays an aggregate).
  std::shared_ptr<apiClient> kept{};
};

// A run function of options type O.
template <class O>
using CommandRun = std::function<Status(const O&, CommandEnv&)>;

// Copies what the command line holds besides flags (positional arguments,
// whether a flag was given, inherited flags) into the options record.
template <class O>
using TakeArgs = std::function<void(O& opts, const cobrax::Command& cmd, const cobrax::Args& args)>;

// The command defined by def, with opts as its options record: the caller binds
// flags into *opts; when the command runs, take fills in the rest and runF
// (a test's replacement) or else run is called with env.
template <class O>
std::unique_ptr<cobrax::Command> newCommand(cobrax::Spec def, CommandEnv& env,
                                            std::shared_ptr<O> opts, CommandRun<O> run,
                                            CommandRun<O> runF, TakeArgs<O> take = {}) {
  def.run = [&env, opts, run = runF ? std::move(runF) : std::move(run),
             take = std::move(take)](cobrax::Command& cmd, const cobrax::Args& args) -> Status {
    env.resetPlatform();
    if (take) take(*opts, cmd, args);
    return run(*opts, env);
  };
  return std::make_unique<cobrax::Command>(std::move(def));
}

// TakeArgs of a command whose one positional argument is an identifier.
template <class O>
void takeID(O& opts, const cobrax::Command&, const cobrax::Args& args) {
  opts.id = args[0];
}

// The value of the root's --format as the running command sees it.
std::string formatFlag(const cobrax::Command& cmd);

}  // namespace zururirodo::commands
