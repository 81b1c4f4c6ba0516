#pragma once
// The pieces of Observe, exposed for the package's tests. Not for use
// outside usagestats.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "usagestats/usagestats.h"

namespace zururirodo::usagestats::detail {

// ---- the sibling CLI's config.json ----------------------------------------

struct Profile {
  std::string name;
  std::string baseURL;
  std::string domain;
  std::string loginID;
  std::string authMethod;
  std::string trialAccountMasked;
  std::string userName;
  bool isDefault = false;
};

struct UsageState {
  std::string anonymousID;
  std::int64_t sessionID = 0;
  std::int64_t sessionUpdatedAt = 0;
  bool operator==(const UsageState&) const = default;
};

struct Config {
  // Every top-level member as written (the last of duplicate keys wins), so a
  // rewrite keeps every other key, digit for digit.
  std::map<std::string, std::string> raw;
  std::map<std::string, Profile> profiles;
  UsageState usage;
};

// The text of config.json. The literal null is an empty configuration.
// Errors: "parse config object: ..." (not a JSON object), "parse config:
// ..." (a known key of the wrong type).
Result<Config> parseConfig(std::string_view text);
// A missing file is an empty configuration; "read config: ..." when it
// cannot be read.
Result<Config> loadConfig(const std::string& path);

// The file text with usage_stats set to state: top-level keys sorted, two
// blanks per level, <, >, & and U+2028/U+2029 inside texts escaped, no
// trailing line feed. Every other member keeps its text apart from white
// space and those escapes.
std::string renderConfig(const Config& cfg, const UsageState& state);
// Re-indents one valid JSON value whose first line continues at depth
// level (two blanks per level) in the same way.
std::string indentJSON(std::string_view value, int level);

// The session rule on a loaded state at now (Unix seconds): a fresh
// anonymous ID when blank (newID), a new session after more than 1800 s
// (or none yet), the update time moved to now. Returns whether anything
// changed; nullopt when no ID could be made.
std::optional<bool> advanceState(UsageState& state, std::int64_t now,
                                 const std::function<std::optional<std::string>()>& newID);

// 32 lower-case hex digits from 16 bytes of the system's random source.
std::optional<std::string> randomID();

// Under an advisory lock on config.json.lock in dir: re-reads config.json,
// advances the state at now and, when it changed, writes the file back
// through a temporary file in the same folder renamed into place (an
// existing file keeps its mode; a new one gets 0600 in a 0700 folder; a
// symbolic link is followed). A file that does not parse is never
// rewritten.
Result<UsageState> ensureUsageStatsState(const std::string& dir, std::int64_t now);

// ---- completing the event ---------------------------------------------------

struct ExternalLogin {
  bool applies = false;
  std::string baseURL;  // empty when it does not count
};
// From the VUZOZIR_OIDC_* and VUZOZIR_OAUTH2_* variables.
ExternalLogin externalAuthBaseURL();

// The masked trial account of a profile on the public cloud host, or empty.
std::string trialAccountMasked(const Profile& profile, std::string_view serviceDomain,
                               std::string_view publicHost);

// Fills ServiceDomain, TrialAccount and UserName from the environment and
// the configuration; false when no service domain is known.
bool completeEvent(Event& event, const Config& cfg, const Settings& settings);

// ---- the request --------------------------------------------------------------

// Whether the three sending settings are present and the endpoint is a
// URL with an http or https scheme and a host.
bool sendable(const Settings& settings);

// The endpoint with api_secret and measurement_id set in its query and the
// whole query sorted by name (as Go's url.Values.Encode); nullopt when the
// endpoint is not a URL with an http(s) scheme and a host.
std::optional<std::string> collectURL(std::string_view endpoint, std::string_view measurementID,
                                      std::string_view apiSecret);

// SHA-256 of domain + ":" + anonymousID, first 16 bytes as hex. Fails when
// libcrypto cannot be loaded.
Result<std::string> clientID(std::string_view domain, std::string_view anonymousID);

// The compact body for a completed event; now fills session_id when the
// event has none.
std::string requestBody(const Event& event, std::string_view clientID, std::int64_t now);

// The whole request; an error when nothing may be sent.
Result<Request> buildRequest(const Settings& settings, const Event& event, std::int64_t now);

// Starts the sender on its own thread and waits for it at most wait.
void sendBestEffort(const Settings& settings, const Event& event,
                    std::chrono::milliseconds wait = std::chrono::milliseconds(500));

// The HTTP sender: POST through libcurl with 3 s limits and the proxy
// settings of the environment; the answer is read up to 1 KiB and dropped.
void httpSend(const Request& request);

// Unix seconds of the package clock.
std::int64_t nowSeconds();

// Is host (no port, lower-case) a loopback name or address?
bool isLoopbackHost(std::string_view host);

// A URL split the way Go's net/url reads it; nullopt where Go's parser
// reports an error.
struct URLParts {
  std::string scheme;
  std::string host;      // with port, brackets kept
  std::string hostname;  // without port and brackets
  std::string beforeQuery;  // everything before '?' (fragment removed)
  std::string rawQuery;
};
std::optional<URLParts> parseURL(std::string_view text);

}  // namespace zururirodo::usagestats::detail
