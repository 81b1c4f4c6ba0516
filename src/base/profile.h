#pragma once
// The sibling CLI's active profile among the profiles of its config.json:
// the platform client and the usage event must agree on it.
#include <span>
#include <string>
#include <string_view>

namespace zururirodo::profile {

// A profile of config.json as the choice sees it.
struct Mark {
  std::string_view name;
  bool isDefault = false;
};

// The profile in use: name (trimmed) when not blank; else one marked as
// default (the first in byte order when several are, whatever the order
// given); else "default" when it exists or there are no profiles; else the
// first name in byte order. The result need not be among profiles.
std::string selectedProfileName(std::string_view name, std::span<const Mark> profiles);

}  // namespace zururirodo::profile
