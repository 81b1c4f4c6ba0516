#include "usagestats/usagestats.h"

namespace zururirodo::usagestats {

// Sending is not wired up yet: the event is accepted and dropped.
void Observe(Event) {}

std::string ErrorCategory(const Error* err) { return err == nullptr ? "none" : "unknown"; }

}  // namespace zururirodo::usagestats
