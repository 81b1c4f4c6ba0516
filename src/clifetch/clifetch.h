#pragma once
// Client of the sibling CLI (vuzozir / vuzozir-lite). zururirodo never speaks
// HTTP to the platform itself: every request is one run of
// `vuzozir fetch METHOD PATH [--stdin] [--header K=V]...` as a child process,
// the body on its standard input and the response on its standard output.
//
// Typical use:
//   auto client = clifetch::New({clifetch::WithRequestMetadata("zururirodo", path)});
//   if (!client) return failWrap("初始化 CLI 客户端失败: ", client.error());
//   auto resp = client->Do("GET", "/api/metric-platform/...", "");
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zururirodo::clifetch {

// Which variant of the sibling CLI a client runs.
using CLIKind = std::string;
inline constexpr std::string_view kKindVuzozir = "vuzozir";
inline constexpr std::string_view kKindVuzozirLite = "vuzozir-lite";
inline constexpr std::string_view kKindCustom = "custom";

// Request headers, form fields and upload files: name -> value. A std::map, so
// arguments come out in ascending byte order.
using Headers = std::map<std::string, std::string>;

// The structured error the sibling CLI prints on failure
// ("VUZOZIR_API_ERROR_V1:{json}" on stderr). Travels as the payload of an
// Error: `if (auto* api = err.find<clifetch::APIError>()) ...`.
struct APIError : ErrorPayload {
  std::int64_t StatusCode = 0;
  std::string Status;
  std::int64_t BusinessStatus = 0;  // 0 = none
  std::string Message;
  std::string Method;
  std::string Path;
  std::string Details;  // raw JSON text, as the sibling printed it
  std::string Source;
  // The full failure message once the failure is built; empty before.
  std::string text;

  // "API 400 Bad Request (POST /api/x): businessStatus=1001, message=名称重复"
  std::string summaryText() const;
  // text when set, else summaryText().
  std::string message() const;
  // An Error whose message is message() and whose payload is a copy of this.
  zururirodo::Error toError() const;
};

// Cancellation for one or more requests. A default-constructed CancelToken
// is never cancelled. Copies share state: cancel() on any copy cancels them
// all. Thread-safe; cancel() may be called from any thread (not from a
// signal handler).
class CancelToken {
 public:
  CancelToken() = default;
  static CancelToken withCancel();
  static CancelToken withTimeout(std::chrono::milliseconds timeout);
  static CancelToken withDeadline(std::chrono::steady_clock::time_point deadline);

  void cancel() const;
  bool cancelled() const;  // true once cancelled or past the deadline
  // "context canceled" / "context deadline exceeded"; empty while live.
  std::string reason() const;

  // For the request loop: a descriptor that becomes readable once cancel()
  // is called (-1 for a background context), and the deadline if any.
  int waitFd() const;
  std::optional<std::chrono::steady_clock::time_point> deadline() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// SIGINT/SIGTERM/SIGHUP/SIGQUIT handling for the whole process. After this
// call a signal that arrives while a sibling CLI child runs kills that child
// and everything it started (its process group) and makes the request fail
// ("... interrupted by signal SIGINT"); every later request fails at once
// without starting a child. A signal that arrives while no child runs ends
// the process the usual way. Call once from the main routine.
void installInterruptHandling();
// The signal number received since installInterruptHandling(), or 0.
int interruptSignal();

struct RequestMetadata {
  std::string Client;
  std::string ClientVersion;
  std::string Command;
  bool Enabled = false;
};

// Which environment the sibling CLI would talk to.
struct EnvironmentIdentity {
  std::string Profile;
  std::string BaseURL;
  std::string Domain;
  bool operator==(const EnvironmentIdentity&) const = default;
};

struct BatchRequest {
  std::string Method;
  std::string Path;
  std::string Body;           // may be empty
  clifetch::Headers Headers;  // may be empty
  std::string OutputPath;     // non-empty: write the response body to this file
};

struct BatchResult {
  std::string Body;
  bool Skipped = false;
  std::optional<zururirodo::Error> Err;
};

// Payload of a DoBatch error when the run broke off part-way (the sibling
// died, or its output stopped following the protocol): the results of the
// requests answered before that, in request order. They are the first
// Answered.size() requests; the others may or may not have taken effect.
struct BatchPartial : ErrorPayload {
  std::vector<BatchResult> Answered;
};

class Client;
using Option = std::function<void(Client&)>;

// Request metadata passed to the child as NORVANE_REQUEST_CLIENT,
// NORVANE_REQUEST_CLIENT_VERSION (empty) and NORVANE_REQUEST_COMMAND; values
// are trimmed and stored even when empty.
Option WithRequestMetadata(std::string_view clientName, std::string_view command);
Option WithRequestMetadataVersion(std::string_view clientName, std::string_view version,
                                  std::string_view command);
// Extra KEY=value entries appended to every child's environment, and headers
// added to every request. The tool itself uses neither; they complete the
// client (and serve tests).
Option WithExtraEnv(std::vector<std::string> entries);
Option WithHeaders(Headers headers);

// Locates the sibling CLI (VUZOZIR_PATH, then vuzozir / vuzozir-lite on PATH,
// then next to this program), resolves Windows npm launchers to the native
// executable, and applies the options in order.
Result<Client> New(const std::vector<Option>& options = {});

// The dotted command path used as request metadata: the names of a command
// and its ancestors below the root, outermost first ("business-dict.list");
// empty for the root itself.
std::string CommandPath(const std::vector<std::string>& namesBelowRoot);

class Client {
 public:
  // A client for a known executable, without the lookup New does (tests,
  // and callers that already hold an absolute path). An empty kind is
  // reported as "custom".
  explicit Client(std::string binPath, CLIKind kind = {});

  const std::string& BinPath() const { return binPath_; }
  CLIKind Kind() const;
  const RequestMetadata& requestMetadata() const { return requestMetadata_; }

  // One request. The result is the child's standard output less trailing
  // line feeds; a failed run is an Error, carrying an APIError payload when
  // the sibling printed its structured error line. Standard output and
  // standard error are each held to sys::readLimit(); a child past it is
  // killed with everything it started and the request fails, as it does
  // when the child exits but something it started keeps the streams open
  // past the 2-second grace time.
  Result<std::string> Do(std::string_view method, std::string_view path,
                         std::string_view body) const;
  Result<std::string> DoContext(const CancelToken& cancel, std::string_view method,
                                std::string_view path, std::string_view body) const;
  Result<std::string> DoWithHeaders(std::string_view method, std::string_view path,
                                    std::string_view body, const Headers& headers) const;
  Result<std::string> DoWithHeadersContext(const CancelToken& cancel, std::string_view method,
                                           std::string_view path, std::string_view body,
                                           const Headers& headers) const;

  // Multipart upload: files maps form names to local file paths, fields maps
  // form names to values. No standard input is given.
  Result<std::string> DoMultipart(std::string_view method, std::string_view path,
                                  const Headers& files, const Headers& fields) const;
  Result<std::string> DoMultipartWithHeaders(std::string_view method, std::string_view path,
                                             const Headers& files, const Headers& fields,
                                             const Headers& headers) const;

  // The sibling writes the response body to outputFile.
  Status DoDownload(std::string_view method, std::string_view path, std::string_view body,
                    std::string_view outputFile) const;
  Status DoDownloadWithHeaders(std::string_view method, std::string_view path,
                               std::string_view body, std::string_view outputFile,
                               const Headers& headers) const;

  // Several requests in one `fetch --batch` run; siblings without --batch
  // are detected and served one request at a time. The error is set only
  // when the batch protocol itself failed; one result per request otherwise.
  // A run that failed after answering some requests keeps those answers in
  // the error's BatchPartial payload.
  Result<std::vector<BatchResult>> DoBatch(const std::vector<BatchRequest>& requests,
                                           bool stopOnError) const;

  // What the sibling would use: profile, base URL, domain. Never fails.
  clifetch::EnvironmentIdentity EnvironmentIdentity() const;

  // The value a child would see for key: the last extraEnv entry for it,
  // else this process's value, else empty.
  std::string effectiveEnv(std::string_view key) const;
  // The child's complete environment built from parentEnv (KEY=value
  // entries, normally this process's environ): one entry per name, the
  // entries this client sets replacing inherited ones of the same name,
  // inherited order otherwise kept (for a name inherited twice, the first
  // entry, the one getenv sees).
  std::vector<std::string> applyEnv(const std::vector<std::string>& parentEnv) const;
  // Same, from this process's environment.
  std::vector<std::string> childEnv() const;

  // Header arguments for one request: client headers merged with the
  // request's (request wins; empty names or values dropped).
  Headers mergedHeaders(const Headers& requestHeaders) const;

 private:
  friend Option WithRequestMetadataVersion(std::string_view, std::string_view,
                                           std::string_view);
  friend Option WithExtraEnv(std::vector<std::string>);
  friend Option WithHeaders(Headers);

  std::string binPath_;
  CLIKind kind_;
  std::vector<std::string> extraEnv_;
  Headers headers_;
  RequestMetadata requestMetadata_;
};

}  // namespace zururirodo::clifetch
