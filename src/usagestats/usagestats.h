#pragma once
// One anonymous usage event per command, handed over by the main routine.
#include <cstdint>
#include <string>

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

// The category of a command's error ("none" when err is null).
std::string ErrorCategory(const Error* err);

}  // namespace zururirodo::usagestats
