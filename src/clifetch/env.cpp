// The child's environment and the identity (profile, base URL, domain) the
// sibling CLI would use.
#include <algorithm>
#include <map>
#include <optional>

#include "base/profile.h"
#include "base/sys.h"
#include "base/text.h"
#include "clifetch/internal.h"

extern char** environ;

namespace zururirodo::clifetch {

namespace {

// Cuts at the first "=", so "A=b=c" gives "A"; an entry without one is its own name.
std::string_view envKey(std::string_view entry) {
  std::size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

constexpr std::string_view kMetadataKeys[] = {"NORVANE_REQUEST_CLIENT",
                                              "NORVANE_REQUEST_CLIENT_VERSION",
                                              "NORVANE_REQUEST_COMMAND"};

// White space goes first, then trailing slashes: " host/api// " becomes "host/api". A lone "/"
// becomes empty, which environmentIdentity treats as unset.
std::string trimBaseURL(std::string_view v) {
  std::string s = text::trim(v);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::vector<std::string> Client::applyEnv(const std::vector<std::string>& parentEnv) const {
  // One entry per name: a child's getenv (C, Node) takes the first entry of
  // a name, so a duplicate would hide the value set here behind an
  // inherited one.
  std::vector<std::optional<std::string>> env;  // nullopt: replaced later
  // The 5 covers the entries added below: two defaults and three metadata values.
  env.reserve(parentEnv.size() + extraEnv_.size() + 5);
  // Holds indexes into env. They stay valid because replaced slots are emptied, never erased.
  std::map<std::string, std::size_t, std::less<>> at;  // name -> its live entry
  // nullopt when the parent has no such variable. The view points into parentEnv.
  std::optional<std::string_view> structured;
  for (const auto& entry : parentEnv) {
    std::string_view key = envKey(entry);
    if (at.contains(key)) continue;  // getenv sees the first one only
    if (key == "VUZOZIR_STRUCTURED_ERROR") {
      // An entry without "=" is as long as its key, so key.size() + 1 would lie past the end and
      // substr would throw; min turns that into an empty value.
      structured = std::string_view(entry).substr(std::min(entry.size(), key.size() + 1));
    }
    // Left out here because it is set below in any case.
    if (key == "VUZOZIR_USAGE_STATS") continue;
    if (requestMetadata_.Enabled &&
        std::find(std::begin(kMetadataKeys), std::end(kMetadataKeys), key) !=
            std::end(kMetadataKeys)) {
      continue;
    }
    at.emplace(std::string(key), env.size());
    env.emplace_back(entry);
  }
  // Ours follow in order, each replacing any earlier entry of its name.
  auto set = [&](std::string entry) {
    // Copied out first, since entry is moved away at the end.
    std::string key(envKey(entry));
    if (auto it = at.find(key); it != at.end()) {
      // Inherited A=1, B=2 with an extra A=3 ends as B=2, A=3: the old slot is emptied and the new
      // value goes last.
      env[it->second].reset();
      it->second = env.size();
    } else {
      at.emplace(std::move(key), env.size());
    }
    env.emplace_back(std::move(entry));
  };
  set("VUZOZIR_USAGE_STATS=0");
  // A non-empty inherited value is kept; a missing or empty one becomes 1.
  if (!structured || structured->empty()) set("VUZOZIR_STRUCTURED_ERROR=1");
  // Order decides who wins: extra entries override the two defaults, and the metadata below
  // overrides extra entries.
  for (const auto& entry : extraEnv_) set(entry);
  if (requestMetadata_.Enabled) {
    set("NORVANE_REQUEST_CLIENT=" + requestMetadata_.Client);
    set("NORVANE_REQUEST_CLIENT_VERSION=" + requestMetadata_.ClientVersion);
    set("NORVANE_REQUEST_COMMAND=" + requestMetadata_.Command);
  }
  std::vector<std::string> out;
  out.reserve(env.size());
  for (auto& entry : env) {
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

std::vector<std::string> Client::childEnv() const {
  std::vector<std::string> parent;
  // environ can be null when the environment has been cleared.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) parent.emplace_back(*e);
  return applyEnv(parent);
}

std::string Client::effectiveEnv(std::string_view key) const {
  const bool windows = detail::runningOS() == "windows";
  // Backwards, because the last entry for a name wins, as it does in applyEnv.
  for (auto it = extraEnv_.rbegin(); it != extraEnv_.rend(); ++it) {
    std::string_view k = envKey(*it);
    // Without "=" there is no value, and the substr below would start past the end.
    if (it->find('=') == std::string::npos) continue;
    if (windows ? text::equalFold(k, key) : k == key) return it->substr(k.size() + 1);
  }
  // Unset and empty both come back as an empty string.
  return detail::processEnv()(key).value_or("");
}

clifetch::EnvironmentIdentity Client::EnvironmentIdentity() const {
  return detail::environmentIdentity(
      Kind() == kKindVuzozirLite, [this](std::string_view k) { return effectiveEnv(k); },
      sys::userConfigDir(detail::processEnv(), detail::runningOS()));
}

namespace detail {

namespace {

struct Profile {
  std::string baseURL;
  std::string domain;
  bool isDefault = false;
};

// profiles of config.json, in byte order of their names; nullopt when the
// file is unreadable or malformed.
std::optional<std::map<std::string, Profile>> readProfiles(const std::string& path) {
  auto read = sys::readWholeFile(path, sys::kDefaultReadLimit);
  // A missing file is no failure for the caller: environmentIdentity then carries on without
  // profiles.
  if (!read) return std::nullopt;
  const std::string& data = *read;
  auto top = objectMembers(data);
  if (!top) return std::nullopt;
  std::map<std::string, Profile> profiles;
  if (!*top) return profiles;
  for (const auto& m : **top) {
    if (!keyIs(m, "profiles")) continue;
    auto entries = objectMembers(m.raw);
    if (!entries) return std::nullopt;
    // A repeated "profiles" key replaces the earlier one instead of merging with it.
    profiles.clear();
    if (!*entries) continue;
    for (const auto& e : **entries) {
      Profile p;
      auto fields = objectMembers(e.raw);
      if (!fields) return std::nullopt;
      if (*fields) {
        for (const auto& f : **fields) {
          Status st;
          if (keyIs(f, "base_url")) {
            st = decodeString(f, p.baseURL);
          } else if (keyIs(f, "domain")) {
            st = decodeString(f, p.domain);
          } else if (keyIs(f, "is_default")) {
            st = decodeBool(f, p.isDefault);
          }
          // One field of the wrong type rejects the whole file, not just its profile.
          if (!st) return std::nullopt;
        }
      }
      profiles[e.key] = p;
    }
  }
  return profiles;
}

}  // namespace

// Tries the sources in order and stops at the first that applies: OAuth2 or OIDC variables, a base
// URL variable, then config.json. The light variant uses only the base URL variables.
EnvironmentIdentity environmentIdentity(bool light,
                                        const std::function<std::string(std::string_view)>& effective,
                                        const std::optional<std::string>& userConfigDir) {
  const std::string profileName = text::trim(effective("VUZOZIR_PROFILE"));

  if (!light) {
    bool oauth2 = false;
    for (std::string_view k : {"VUZOZIR_OAUTH2_BASE_URL", "VUZOZIR_OAUTH2_ACCESS_TOKEN",
                               "VUZOZIR_OAUTH2_UID", "VUZOZIR_OAUTH2_LOGIN_ID"}) {
      // Any one of the four is enough; a value of only white space counts as unset.
      if (!text::trim(effective(k)).empty()) oauth2 = true;
    }
    bool oidc = !text::trim(effective("VUZOZIR_OIDC_BASE_URL")).empty() ||
                !text::trim(effective("VUZOZIR_OIDC_ACCESS_TOKEN")).empty();
    // With both login kinds set there is no single answer, so the identity is empty and the later
    // sources are not consulted.
    if (oauth2 && oidc) return {};
    // The base URL is empty here when only a token or an id was set.
    if (oauth2) return {"external-oauth2", trimBaseURL(effective("VUZOZIR_OAUTH2_BASE_URL")), ""};
    if (oidc) return {"external-oidc", trimBaseURL(effective("VUZOZIR_OIDC_BASE_URL")), ""};
  }
  std::string baseURL = trimBaseURL(effective("VUZOZIR_BASE_URL"));
  if (baseURL.empty()) baseURL = trimBaseURL(effective("CLIFETCH_BASE_URL"));
  // A base URL from the environment wins over config.json, so no domain is known.
  if (!baseURL.empty()) return {profileName, baseURL, ""};

  if (!light) {
    std::string dir = text::trim(effective("VUZOZIR_CONFIG_DIR"));
    // The default folder gets "/vuzozir" appended; VUZOZIR_CONFIG_DIR is used as given. With
    // neither, config.json is not read.
    if (dir.empty() && userConfigDir) dir = *userConfigDir + "/vuzozir";
    if (!dir.empty()) {
      auto profiles = readProfiles(dir + "/config.json");
      if (profiles && !profiles->empty()) {
        std::vector<profile::Mark> marks;
        marks.reserve(profiles->size());
        // Marks follow the map's byte order of names, not the order in the file.
        for (const auto& [n, p] : *profiles) marks.push_back({n, p.isDefault});
        const std::string name = profile::selectedProfileName(profileName, marks);
        // The selected name may have no entry in the file; the result below then keeps the
        // requested name without a base URL.
        if (auto it = profiles->find(name); it != profiles->end()) {
          return {name, trimBaseURL(it->second.baseURL), text::trim(it->second.domain)};
        }
      }
    }
  }
  return {profileName, "", ""};
}

}  // namespace detail

}  // namespace zururirodo::clifetch
