#pragma once
// One anonymous usage event per command, handed over by the main routine.
//
// Observe completes the event from the sibling CLI's config.json (platform
// host, pseudonymous identity, session, masked trial account) and sends it
// as one Google Analytics 4 Measurement Protocol event, waiting at most
// 500 ms. Nothing is sent, and the file is not touched, unless the endpoint,
// measurement ID and API secret are all configured (build-time defaults,
// each overridable by an environment variable, see Settings) and
// VUZOZIR_USAGE_STATS does not switch statistics off.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zururirodo::usagestats {

struct Event {
  std::string Name;
  std::string ServiceDomain;
  std::string ProfileName;
  std::string AppVersion;
  std::string Command;
  std::int64_t DurationMS = 0;
  bool Success = false;
  std::string ErrorCategory;
  std::string AnonymousID;
  std::int64_t SessionID = 0;
  std::string TrialAccount;
  std::string UserName;
};

// Completes and sends the event when statistics are on; never fails and
// never changes the command's output or exit status.
void Observe(Event event);

// False when VUZOZIR_USAGE_STATS (trimmed, lower-cased) is 0, no, off or
// false.
bool EffectiveEnabled();

// The category of a command's error ("none" when err is null): auth,
// validation, network, backend, local_io or unknown, from its text.
std::string ErrorCategory(const Error* err);

// The sibling CLI's configuration folder and file: VUZOZIR_CONFIG_DIR
// (trimmed, cleaned), else the user's configuration folder joined with
// "vuzozir", else ~/.config/vuzozir; empty when none can be told.
std::string ConfigDir();
std::string ConfigFilePath();

// The lower-case host (without port) of a URL or bare host name; empty
// when it has none.
std::string Hostname(std::string_view text);

// Trimmed, cut to its first 100 code points, trimmed again.
std::string NormalizeUserName(std::string_view text);

// The program's four settings: the build's defaults (CMake cache variables
// ZR_USAGE_STATS_ENDPOINT, ZR_USAGE_STATS_MEASUREMENT_ID,
// ZR_USAGE_STATS_API_SECRET, ZR_PUBLIC_CLOUD_HOST), each replaced by its
// environment variable when that is set, even to an empty value:
// ZURURIRODO_USAGE_STATS_ENDPOINT, ZURURIRODO_USAGE_STATS_MEASUREMENT_ID,
// ZURURIRODO_USAGE_STATS_API_SECRET, ZURURIRODO_PUBLIC_CLOUD_HOST. Values are
// trimmed.
struct Settings {
  std::string Endpoint;
  std::string MeasurementID;
  std::string APISecret;
  std::string PublicCloudHost;
};
Settings CurrentSettings();

// ---- replaceable for tests ------------------------------------------------

using Clock = std::function<std::chrono::system_clock::time_point()>;

// One analytics request as it goes out: POST URL with Content-Type
// application/json and Body.
struct Request {
  std::string URL;
  std::string Body;
};
// Sends one request; runs on the sender thread, errors are ignored.
using Sender = std::function<void(const Request&)>;

// Replace the clock and the sender; an empty function restores the system
// clock and the HTTP sender. Not for use while an Observe is running.
void SetClock(Clock clock);
void SetSender(Sender sender);

}  // namespace zururirodo::usagestats
