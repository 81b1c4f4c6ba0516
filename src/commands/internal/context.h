#pragma once
// One run of the command tree: the environment every command's run function
// gets, the command path the root's pre-run hook records for request
// metadata, the root's own options, and the sibling-CLI client maker.
#include <functional>
#include <iosfwd>
#include <string>

#include "base/error.h"
#include "clifetch/clifetch.h"
#include "commands/internal/command.h"

namespace zururirodo::commands {

// The root's flags: --format/-f, inherited by every command.
struct RootOptions {
  std::string format = "json";
};

// The payload of "初始化 CLI 客户端失败: ...": the sibling could not be
// located or started.
struct cliClientUnavailable : ErrorPayload {};

class Context {
 public:
  // Given streams, the system clock, the sibling located with clifetch::New.
  Context(std::ostream& out, std::ostream& err, std::istream& in);
  // The process's standard streams (standard input read with read(2), so a
  // failing descriptor reports its own cause) and the system clock.
  static Context forProcess();
  // env.client refers to this object.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // What run functions get; env.client makes a platform client over
  // cliClient() for the recorded command path.
  CommandEnv env;
  // Dotted path of the running command below the root ("business-dict.list";
  // empty for the root), recorded by the root's pre-run hook.
  std::string commandPath;
  RootOptions root;
  // Makes the sibling-CLI client; the default locates the sibling with
  // clifetch::New and request metadata (zururirodo, empty version,
  // commandPath).
  std::function<Result<clifetch::Client>(const Context&)> newCLIClient;

  // The sibling-CLI client of the running command. A failure reads
  // "初始化 CLI 客户端失败: <cause>".
  Result<clifetch::Client> cliClient() const;
};

// A new platform client over ctx.cliClient() (include
// commands/internal/api_client.h to use it).
Result<std::shared_ptr<apiClient>> getAPIClient(const Context& ctx);

// All of a standard-input stream, at most sys::readLimit() bytes (more is an
// error naming standard input). A read error reads "read /dev/stdin: <cause>",
// with the system's cause when in is the process's standard input.
Result<std::string> readAllStdin(std::istream& in);

}  // namespace zururirodo::commands
