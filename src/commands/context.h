#pragma once
// What a command's run function gets besides its options: the output and
// input streams, the clock, the command path recorded for request
// metadata, the values of the flags several commands share, and the
// sibling-CLI client factory. Tests build one with Context::forStreams and
// replace `now` or `newCLIClient` as needed.
#include <chrono>
#include <functional>
#include <memory>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "clifetch/clifetch.h"

namespace zururirodo::commands {

class apiClient;  // commands/api_client.h

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Flags that several commands bind to the same variable; exactly one command
// runs per process, so each command may treat them as its own.
struct SharedFlags {
  std::string format = "json";    // root --format/-f
  std::string file;               // --file of the commands reading a JSON body
  bool stdinBody = false;         // --stdin of the same commands
  std::vector<std::string> set;   // --set key=value, repeatable
  bool dryRun = false;            // --dry-run
};

struct Context {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  Clock now;
  // Dotted path of the running command below the root ("business-dict.list";
  // empty for the root), recorded by the root's pre-run hook.
  std::string commandPath;
  SharedFlags flags;
  // Makes the sibling-CLI client for this context; the default locates the
  // sibling with clifetch::New and request metadata (zururirodo, empty
  // version, commandPath).
  std::function<Result<clifetch::Client>(const Context&)> newCLIClient;

  // std::cout / std::cerr / standard input, the system clock, or the clock
  // fixed by ZURURIRODO_FAKE_NOW (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, local
  // time) for end-to-end tests; a malformed value is an error.
  static Result<Context> forProcess();
  // Given streams, the system clock.
  static Context forStreams(std::ostream& out, std::ostream& err, std::istream& in);

  // The sibling-CLI client of the running command. A failure reads
  // "初始化 CLI 客户端失败: <cause>".
  Result<clifetch::Client> cliClient() const;

  // All of standard input. A read error reads "read /dev/stdin: <cause>".
  Result<std::string> readStdin() const;
};

// All of a standard-input stream, at most sys::readLimit() bytes (more is an
// error naming standard input). A read error reads "read /dev/stdin: <cause>",
// with the system's cause when in is the process's standard input.
Result<std::string> readAllStdin(std::istream& in);

// The platform client of the running command: a new apiClient over
// ctx.cliClient() on every call (include commands/api_client.h to use it).
Result<apiClient> getAPIClient(const Context& ctx);
// The same, shared, for run functions whose environment hands the client out
// through a factory.
Result<std::shared_ptr<apiClient>> getSharedAPIClient(const Context& ctx);

// Hands out the platform client when a request is due.
using APIClientFactory = std::function<Result<std::shared_ptr<apiClient>>()>;

// What a run function writes to, reads from and talks to. Tests fill it
// with string streams and a client over a fake transport.
struct CommandEnv {
  std::ostream* out = nullptr;
  std::istream* in = nullptr;
  APIClientFactory client;

  // The streams of ctx and a factory calling getSharedAPIClient(ctx).
  static CommandEnv of(Context& ctx);
};

// A clock that always answers t.
Clock fixedClock(std::chrono::system_clock::time_point t);
// Parses a ZURURIRODO_FAKE_NOW value as local time.
Result<std::chrono::system_clock::time_point> parseFakeNow(std::string_view value);

}  // namespace zururirodo::commands
