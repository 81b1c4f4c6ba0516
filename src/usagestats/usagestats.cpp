/*
 * Completes a usage event and posts it from a detached thread, waiting a limited time for the post
 * and keeping failures away from the command. Observe drives it: settings and the opt-out are
 * checked first, then the loaded config completes the event and the stored state supplies its ids.
 * sendBestEffort hands copies to the thread, which builds the request and calls the sender. The
 * clock and sender hooks are shared behind one mutex; the thread works with copies taken before it
 * starts.
 */
#include "usagestats/usagestats.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/profile.h"
#include "base/sys.h"
#include "base/text.h"
#include "jsonx/jsonx.h"
#include "usagestats/internal.h"
#include "usagestats/libs.h"

#ifndef ZR_USAGE_STATS_ENDPOINT
// A build may define these four values; setting() falls back to them when the matching environment
// variable is unset.
#define ZR_USAGE_STATS_ENDPOINT ""
#endif
#ifndef ZR_USAGE_STATS_MEASUREMENT_ID
#define ZR_USAGE_STATS_MEASUREMENT_ID ""
#endif
#ifndef ZR_USAGE_STATS_API_SECRET
#define ZR_USAGE_STATS_API_SECRET ""
#endif
#ifndef ZR_PUBLIC_CLOUD_HOST
#define ZR_PUBLIC_CLOUD_HOST ""
#endif

namespace zururirodo::usagestats {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string trimmedEnv(const char* name) { return text::trim(env(name)); }

// A set variable wins over the build's default, even when empty: that is
// how a build with defaults is kept quiet.
std::string setting(const char* variable, const char* buildDefault) {
  const char* v = std::getenv(variable);
  return text::trim(v != nullptr ? v : buildDefault);
}

std::string trimBaseURL(std::string_view s) {
  std::string t = text::trim(s);
  while (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Guards both hooks below, whose accessors take no lock themselves, so callers must hold it.
// Function-local statics exist from first use, which lets another file's static initialiser set a
// hook.
std::mutex& hooksMutex() {
  static std::mutex m;
  return m;
}
Clock& clockHook() {
  static Clock c;
  return c;
}
Sender& senderHook() {
  static Sender s;
  return s;
}

// Returns a copy so that the hook runs after the lock is released; run under it, a hook that calls
// SetClock would lock the same mutex twice.
Clock currentClock() {
  std::lock_guard lock(hooksMutex());
  return clockHook();
}
Sender currentSender() {
  std::lock_guard lock(hooksMutex());
  if (senderHook()) return senderHook();
  return detail::httpSend;
}

// Three digits, four stars, four digits: "123****8901" passes, a full number or a different mask
// does not.
bool isMaskedMobile(std::string_view s) {
  if (s.size() != 11) return false;
  for (std::size_t i = 0; i < 11; ++i) {
    const char c = s[i];
    const bool want = i >= 3 && i < 7 ? c == '*' : c >= '0' && c <= '9';
    if (!want) return false;
  }
  return true;
}

}  // namespace

// ---- public helpers ----------------------------------------------------------

bool EffectiveEnabled() {
  // On unless switched off: unset, blank or unknown values leave it enabled, while " OFF "
  // disables it.
  const std::string v = text::toLower(trimmedEnv("VUZOZIR_USAGE_STATS"));
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

// Looks for substrings in the lower-cased message, and the first group that matches wins: "token
// request timeout" is "auth", not "network", so reordering the tests changes the reported
// category. The result is one of a few fixed words and carries no message text.
std::string ErrorCategory(const Error* err) {
  if (err == nullptr) return "none";
  const std::string t = text::toLower(err->message());
  auto any = [&](std::initializer_list<std::string_view> parts) {
    for (auto p : parts) {
      if (contains(t, p)) return true;
    }
    return false;
  };
  if (any({"auth", "认证", "token", "unauthorized"})) return "auth";
  if (any({"validation", "校验"})) return "validation";
  if (any({"timeout", "connection", "network", "no such host"})) return "network";
  if (any({"api", "backend", "task", "后端"})) return "backend";
  if (any({"open ", "read ", "write ", "stat "})) return "local_io";
  return "unknown";
}

std::string ConfigDir() {
  // An explicit folder is used without the "/vuzozir" suffix that the two fallbacks add. An empty
  // result means no folder could be found, and Observe then sends nothing.
  if (std::string dir = trimmedEnv("VUZOZIR_CONFIG_DIR"); !dir.empty()) return sys::cleanPath(dir);
#ifdef __APPLE__
  constexpr std::string_view kOS = "darwin";
#else
  constexpr std::string_view kOS = "linux";
#endif
  const auto lookup = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  if (auto dir = sys::userConfigDir(lookup, kOS)) return sys::cleanPath(*dir + "/vuzozir");
  // Where the user's folder cannot be told (a relative XDG_CONFIG_HOME, say),
  // the home folder's .config still holds the sibling's file.
  if (const std::string home = env("HOME"); !home.empty()) {
    return sys::cleanPath(home + "/.config/vuzozir");
  }
  return "";
}

std::string ConfigFilePath() {
  const std::string dir = ConfigDir();
  return dir.empty() ? "" : sys::cleanPath(dir + "/config.json");
}

std::string NormalizeUserName(std::string_view name) {
  std::string_view t = text::trimSpace(name);
  std::size_t pos = 0;
  // Counts characters, not bytes, so the cut at 100 does not split a UTF-8 sequence. The second
  // trim removes a blank that the cut left at the end.
  for (int n = 0; n < 100 && pos < t.size(); ++n) {
    std::size_t len = 1;
    text::decodeRune(t, pos, &len);
    pos += len;
  }
  return text::trim(t.substr(0, pos));
}

Settings CurrentSettings() {
  // Positional: the order must be that of the fields in Settings. All four are text, so the
  // compiler would not notice a swap.
  return Settings{
      setting("ZURURIRODO_USAGE_STATS_ENDPOINT", ZR_USAGE_STATS_ENDPOINT),
      setting("ZURURIRODO_USAGE_STATS_MEASUREMENT_ID", ZR_USAGE_STATS_MEASUREMENT_ID),
      setting("ZURURIRODO_USAGE_STATS_API_SECRET", ZR_USAGE_STATS_API_SECRET),
      setting("ZURURIRODO_PUBLIC_CLOUD_HOST", ZR_PUBLIC_CLOUD_HOST),
  };
}

void SetClock(Clock clock) {
  std::lock_guard lock(hooksMutex());
  clockHook() = std::move(clock);
}

// An empty Sender brings back httpSend. A thread already started keeps the sender it was given.
void SetSender(Sender sender) {
  std::lock_guard lock(hooksMutex());
  senderHook() = std::move(sender);
}

namespace detail {

std::int64_t nowSeconds() {
  Clock c = currentClock();
  const auto t = c ? c() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// ---- completing the event ------------------------------------------------------

ExternalLogin externalAuthBaseURL() {
  // One variable is enough for an external login to apply, but the base URL is returned only for a
  // complete set. Otherwise it is empty, completeEvent ends with a blank domain and no event is
  // sent.
  const std::string oidcBase = trimBaseURL(env("VUZOZIR_OIDC_BASE_URL"));
  const std::string oidcToken = trimmedEnv("VUZOZIR_OIDC_ACCESS_TOKEN");
  const std::string oauthBase = trimBaseURL(env("VUZOZIR_OAUTH2_BASE_URL"));
  const std::string oauthToken = trimmedEnv("VUZOZIR_OAUTH2_ACCESS_TOKEN");
  const std::string oauthUID = trimmedEnv("VUZOZIR_OAUTH2_UID");
  const std::string oauthLogin = trimmedEnv("VUZOZIR_OAUTH2_LOGIN_ID");

  const bool oidc = !oidcBase.empty() || !oidcToken.empty();
  const bool oauth2 =
      !oauthBase.empty() || !oauthToken.empty() || !oauthUID.empty() || !oauthLogin.empty();
  if (oidc && oauth2) return {true, ""};
  if (oidc) return {true, !oidcBase.empty() && !oidcToken.empty() ? oidcBase : ""};
  if (oauth2) {
    // OAuth2 needs a base, a token and one of the two user ids; base and token alone give {true,
    // ""}.
    const bool counts =
        !oauthBase.empty() && !oauthToken.empty() && (!oauthUID.empty() || !oauthLogin.empty());
    return {true, counts ? oauthBase : ""};
  }
  return {};
}

std::string trialAccountMasked(const Profile& profile, std::string_view serviceDomain,
                               std::string_view publicHost) {
  // Without this, a profile with no base URL and a blank service domain would equal the empty
  // publicHost and count as being on it.
  if (publicHost.empty()) return "";
  const std::string domain = text::toLower(text::trimSpace(serviceDomain));
  const bool onPublicHost = Hostname(profile.baseURL) == publicHost && domain == publicHost;
  if (profile.authMethod == "personal_token") {
    const std::string masked = text::trim(profile.trialAccountMasked);
    return onPublicHost && isMaskedMobile(masked) ? masked : "";
  }
  if (!onPublicHost || !text::startsWith(text::toLower(text::trimSpace(profile.domain)), "workshop")) {
    return "";
  }
  const std::string login = text::trim(profile.loginID);
  if (login.size() != 11 ||
      !std::all_of(login.begin(), login.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "";
  }
  // Keeps bytes 0 to 2 and 7 to 10: "12345678901" becomes "123****8901".
  return login.substr(0, 3) + "****" + login.substr(7);
}

bool completeEvent(Event& event, const Config& cfg, const Settings& settings) {
  std::string profileName = text::trim(event.ProfileName);
  if (profileName.empty()) profileName = env("VUZOZIR_PROFILE");
  std::vector<profile::Mark> marks;
  marks.reserve(cfg.profiles.size());
  for (const auto& [n, p] : cfg.profiles) marks.push_back({n, p.isDefault});
  const std::string chosen = profile::selectedProfileName(profileName, marks);
  const auto it = cfg.profiles.find(chosen);
  const Profile* profile = it == cfg.profiles.end() ? nullptr : &it->second;

  if (const ExternalLogin ext = externalAuthBaseURL(); ext.applies) {
    // Replaces even what the caller filled in: under an external login no profile account or user
    // name is reported.
    event.ServiceDomain = Hostname(ext.baseURL);
    event.TrialAccount.clear();
    event.UserName.clear();
  } else {
    if (event.ServiceDomain.empty()) {
      // The domain is settled before the trial account, because trialAccountMasked compares it
      // with the public host.
      std::string host = profile != nullptr ? Hostname(profile->baseURL) : "";
      if (host.empty()) host = Hostname(env("VUZOZIR_BASE_URL"));
      event.ServiceDomain = host;
    }
    if (event.TrialAccount.empty() && profile != nullptr) {
      event.TrialAccount =
          trialAccountMasked(*profile, event.ServiceDomain, Hostname(settings.PublicCloudHost));
    }
    if (event.UserName.empty() && profile != nullptr) {
      event.UserName = NormalizeUserName(profile->userName);
    }
  }
  return !text::isBlank(event.ServiceDomain);
}

// ---- the request ------------------------------------------------------------------

bool sendable(const Settings& s) {
  return !s.Endpoint.empty() && !s.MeasurementID.empty() && !s.APISecret.empty() &&
         collectURL(s.Endpoint, s.MeasurementID, s.APISecret).has_value();
}

Result<std::string> clientID(std::string_view domain, std::string_view anonymousID) {
  const auto& api = crypto();
  if (!api) return std::unexpected(api.error());
  // Hashing "domain:anonymousID" gives one anonymous id a steady client id within a domain and
  // different ones across domains.
  const std::string input = std::string(domain) + ":" + std::string(anonymousID);
  unsigned char digest[32];
  api->sha256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Half of the 32-byte SHA-256 digest is used: 16 bytes give 32 hex digits, high nibble first, so
  // 0xa7 is written "a7".
  for (int i = 0; i < 16; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 15];
  }
  return id;
}

std::string requestBody(const Event& event, std::string_view clientID, std::int64_t now) {
  // Sorted by key, as the collection service is sent them.
  std::map<std::string, nlohmann::ordered_json> params = {
      {"service_domain", event.ServiceDomain},
      {"app_version", event.AppVersion},
      {"command", event.Command},
      {"duration_ms", event.DurationMS},
      {"success", event.Success},
      {"error_category", event.ErrorCategory},
      {"session_id", event.SessionID > 0 ? event.SessionID : now},
      {"engagement_time_msec", 1},
  };
  if (std::string t = text::trim(event.TrialAccount); !t.empty()) {
    params["trial_account_masked"] = t;
  }
  if (std::string u = NormalizeUserName(event.UserName); !u.empty()) params["user_name"] = u;

  nlohmann::ordered_json sortedParams = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so filling it from the sorted map is what sorts the
  // output.
  for (auto& [k, v] : params) sortedParams[k] = std::move(v);
  nlohmann::ordered_json ev = nlohmann::ordered_json::object();
  ev["name"] = event.Name;
  ev["params"] = std::move(sortedParams);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["client_id"] = std::string(clientID);
  body["events"] = nlohmann::ordered_json::array({std::move(ev)});
  auto text = jsonx::write(body);
  return text ? *text : std::string();
}

Result<Request> buildRequest(const Settings& s, const Event& event, std::int64_t now) {
  if (s.Endpoint.empty() || s.MeasurementID.empty() || s.APISecret.empty() ||
      event.Name.empty() || event.Command.empty()) {
    return fail("usage statistics are not configured");
  }
  auto url = collectURL(s.Endpoint, s.MeasurementID, s.APISecret);
  if (!url) return fail("unusable endpoint");
  // The hash takes ServiceDomain and AnonymousID as they stand, so completeEvent and the state
  // lookup must come before.
  auto id = clientID(event.ServiceDomain, event.AnonymousID);
  if (!id) return std::unexpected(id.error());
  auto body = requestBody(event, *id, now);
  if (body.empty()) return fail("event not writable");
  return Request{std::move(*url), std::move(body)};
}

void sendBestEffort(const Settings& settings, const Event& event,
                    std::chrono::milliseconds wait) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  // Everything the sender uses is its own (copies, shared state) and lives
  // until it finishes, however long after we stop waiting.
  auto shared = std::make_shared<Shared>();
  auto work = [shared, settings, event, send = currentSender(), clock = currentClock()] {
    const auto t = clock ? clock() : std::chrono::system_clock::now();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    try {
      if (auto req = buildRequest(settings, event, now)) send(*req);
    } catch (...) {
      // Best effort: nothing reaches the command.
    }
    // Reached after an exception too, so the waiter is released early. Setting done under the
    // mutex keeps the notification from falling between the waiter's test and its sleep.
    std::lock_guard lock(shared->m);
    shared->done = true;
    shared->cv.notify_all();
  };

  // The sender takes no signals: interrupts are the main thread's business.
  sigset_t all, old;
  // A new thread inherits its creator's mask, so signals are blocked before the start and the old
  // mask returns right after; one arriving in between stays pending. Blocking inside the thread
  // would leave a gap.
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    // Detaching is required: destroying a joinable std::thread terminates the process.
    std::thread(std::move(work)).detach();
  } catch (...) {
    // Thread creation can throw; without restoring the mask here as well, the command would go on
    // with its signals blocked.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  std::unique_lock lock(shared->m);
  // The predicate covers a thread that finished before the wait began, and spurious wake-ups.
  shared->cv.wait_for(lock, wait, [&] { return shared->done; });
}

}  // namespace detail

void Observe(Event event) {
  try {
    if (text::isBlank(event.Command) || event.Name.empty()) return;
    // Without a place to send it there is no event, and no reason to touch
    // the sibling's file.
    const Settings settings = CurrentSettings();
    if (!detail::sendable(settings)) return;
    if (!EffectiveEnabled()) return;
    const std::string dir = ConfigDir();
    if (dir.empty()) return;
    auto cfg = detail::loadConfig(dir + "/config.json");
    if (!cfg) return;
    if (!detail::completeEvent(event, *cfg, settings)) return;
    // State is requested only once the event is complete, so a run without a usable domain does
    // not get this far.
    auto state = detail::ensureUsageStatsState(dir, detail::nowSeconds());
    if (!state) return;
    event.AnonymousID = state->anonymousID;
    event.SessionID = state->sessionID;
    detail::sendBestEffort(settings, event);
  } catch (...) {
    // Never fails: an allocation failure here must not change the outcome.
  }
}

}  // namespace zururirodo::usagestats
