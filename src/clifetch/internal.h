#pragma once
// Pieces of the client that are pure or parameterised by platform, exposed
// so they can be tested on any host (Windows launcher layouts are checked on
// Linux with temporary package trees). Not for use outside clifetch.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/sys.h"
#include "clifetch/clifetch.h"
#include "jsonx/jsonx.h"

namespace zururirodo::clifetch::detail {

// ---- platform ----------------------------------------------------------

// "darwin", "linux", "windows" and "amd64", "arm64" for the running build.
std::string runningOS();
std::string runningArch();
// This program's own executable, absolute, symbolic links not resolved
// where the platform allows it.
std::string selfExecutablePath();
// Where the system cannot name it: argv[0] made absolute against the
// working directory at start, or a bare name looked up on PATH as the shell
// did. Empty when that finds nothing.
std::string executableFromArgv0(std::string_view argv0, std::string_view startDir,
                                std::string_view pathEnv);

// Reads a variable: nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup processEnv();

// ---- locating ------------------------------------------------------------

// Executable lookup on a PATH value. Relative entries (empty, ".", "bin")
// are skipped: they would run whatever sits in the current folder. A name
// holding a "/" is checked as it is. nullopt when nothing fits.
std::optional<std::string> lookPath(std::string_view name, std::string_view pathEnv);

// The executable to run (absolute): VUZOZIR_PATH, PATH, next to selfExe.
Result<std::string> resolveBin(const EnvLookup& env, std::string_view selfExe);

CLIKind cliKindFromPath(std::string_view path);
bool isBatchFile(std::string_view path);

struct ResolvedCLI {
  std::string path;
  CLIKind kind;
  bool operator==(const ResolvedCLI&) const = default;
};
Result<ResolvedCLI> resolveNativeCLIExecutableForPlatform(std::string_view path,
                                                          std::string_view os,
                                                          std::string_view arch);
// The npm package directory behind a Windows launcher script.
Result<std::string> npmShimCLIPackage(std::string_view script, std::string_view name);
Error unsupportedBatchFileError(std::string_view path);

// ---- environment ---------------------------------------------------------

// EnvironmentIdentity with its inputs made explicit: effective(key) is the
// value a child would see; userConfigDir the platform's configuration
// directory (nullopt when it cannot be determined).
EnvironmentIdentity environmentIdentity(bool light,
                                        const std::function<std::string(std::string_view)>& effective,
                                        const std::optional<std::string>& userConfigDir);

// ---- JSON decoding with the lenient record rules --------------------------
// (jsonx: keys match ignoring case, the last duplicate wins, null leaves a
// field alone, integer fields take integer literals only.)

using jsonx::decodeBool;
using jsonx::decodeInt;
using jsonx::decodeString;
using jsonx::keyIs;
using jsonx::Member;
using jsonx::objectMembers;

// An APIError from its JSON object text (null gives an empty one).
Result<APIError> decodeAPIError(std::string_view text);

// ---- requests --------------------------------------------------------------

inline constexpr std::string_view kStructuredErrorMarker = "VUZOZIR_API_ERROR_V1:";

struct StructuredExtract {
  std::optional<APIError> api;
  std::string rest;
};
StructuredExtract extractStructuredError(std::string_view stderrText);
std::string cleanCLIStderr(std::string_view text);
Error newFetchFailure(std::string_view operation, std::string_view method, std::string_view path,
                      std::string_view detail, const std::optional<APIError>& api);
// Standard output less every trailing line feed.
std::string trimTrailingLineFeeds(std::string_view s);
// The same in place: a response may be hundreds of megabytes, and a copy
// would double what the request holds.
void trimTrailingLineFeedsInPlace(std::string& s);

std::vector<std::string> headerArgs(const Headers& merged);
std::vector<std::string> fetchArgs(std::string_view method, std::string_view path,
                                   std::string_view body, const Headers& merged);
std::vector<std::string> multipartArgs(std::string_view method, std::string_view path,
                                       const Headers& files, const Headers& fields,
                                       const Headers& merged);
std::vector<std::string> downloadArgs(std::string_view method, std::string_view path,
                                      std::string_view body, std::string_view output,
                                      const Headers& merged);

// ---- batch -----------------------------------------------------------------

bool batchFlagUnsupported(std::string_view text);
void markBatchUnsupported(std::string_view executable);
bool batchUnsupported(std::string_view executable);
// One wire line (no trailing line feed) for request number id (from 1).
Result<std::string> encodeBatchRequest(const BatchRequest& request, std::size_t id,
                                       const Headers& merged);
// A result from one decoded wire response.
struct BatchWire {
  std::string id;
  bool ok = false;
  std::string body;
  std::string error;
  bool skipped = false;
  std::optional<APIError> apiError;
};
Result<BatchWire> decodeBatchWire(std::string_view objectText);
BatchResult batchWireToResult(const BatchRequest& request, const BatchWire& response);
// Reads `count` wire responses from a batch run's standard output.
Result<std::vector<BatchWire>> readBatchResponses(std::string_view out, std::size_t count);
// The same into responses (empty on entry): on a protocol failure it holds
// the responses read before it, in order.
Status readBatchResponsesInto(std::string_view out, std::size_t count,
                              std::vector<BatchWire>& responses);

// ---- child processes -------------------------------------------------------

struct ProcessOptions {
  std::string path;               // executed as is, never searched
  std::vector<std::string> args;  // after argv[0]
  std::vector<std::string> env;   // complete environment
  std::optional<std::string_view> input;  // nullopt: the null device
  bool captureStdout = true;              // false: the null device
  const CancelToken* cancel = nullptr;
  std::chrono::milliseconds waitDelay{2000};
  // Most bytes kept of stdout and of stderr each; past it the child's
  // process group is killed and the run fails.
  std::size_t outputLimit = sys::kDefaultReadLimit;
};

struct ProcessResult {
  bool ok = false;           // started and exited with status 0
  std::string out;
  std::string err;
  // Why it failed: "exit status 3", "signal: killed", "context canceled",
  // "interrupted by signal SIGINT", the output limit, streams left open
  // after exit, or the start failure.
  std::string processError;
  // Cancelled, interrupted, over the output limit or cut off: processError
  // is the whole story.
  bool aborted = false;
};
// Runs the child in a process group of its own; stopping the request kills
// the whole group.
ProcessResult runProcess(const ProcessOptions& opts);

// Test hook: watch children without an exit descriptor (pidfd, kqueue), by
// the tick of older kernels and other systems, so that path runs in CI too.
void forceNoPidfd(bool on);
// Test hook: called with the child's pid right after it started, before we
// hand it the terminal ourselves (where the spawn cannot); empty: none.
void setSpawnedHookForTest(std::function<void(pid_t)> hook);

// The error of a failed run of operation ("fetch", "fetch upload", ...).
Error runFailure(std::string_view operation, std::string_view method, std::string_view path,
                 const ProcessResult& r);

}  // namespace zururirodo::clifetch::detail
