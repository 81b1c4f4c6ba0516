#include "base/profile.h"

#include "base/text.h"

namespace zururirodo::profile {

std::string selectedProfileName(std::string_view name, std::span<const Mark> profiles) {
  if (std::string given = text::trim(name); !given.empty()) return given;
  // Minima rather than the first seen, so the choice never depends on the
  // order of the file's keys.
  const Mark* firstDefault = nullptr;
  const Mark* first = nullptr;
  bool hasDefaultName = false;
  for (const Mark& p : profiles) {
    if (p.isDefault && (firstDefault == nullptr || p.name < firstDefault->name)) firstDefault = &p;
    if (first == nullptr || p.name < first->name) first = &p;
    if (p.name == "default") hasDefaultName = true;
  }
  if (firstDefault != nullptr) return std::string(firstDefault->name);
  if (first == nullptr || hasDefaultName) return "default";
  return std::string(first->name);
}

}  // namespace zururirodo::profile
