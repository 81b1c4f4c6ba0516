#pragma once
// Temporary folders, files and environment for the usage-statistics tests.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

extern char** environ;

namespace ustest {

using TempDir = zrtest::ScratchDir;
using zrtest::readFile;
using zrtest::ScopedEnv;

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Removes every variable that steers the tool or its sibling for the scope
// (restored afterwards), so that the caller's shell cannot change a test.
class CleanEnv {
 public:
  CleanEnv() {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string entry = *e;
      std::string key = entry.substr(0, entry.find('='));
      if (key.rfind("VUZOZIR_", 0) == 0 || key.rfind("ZURURIRODO_", 0) == 0 ||
          key == "XDG_CONFIG_HOME") {
        saved_.emplace_back(key, entry.substr(key.size() + 1));
      }
    }
    for (const auto& [k, v] : saved_) ::unsetenv(k.c_str());
    // Build-time defaults must not leak into the tests either.
    for (const char* k : {"ZURURIRODO_USAGE_STATS_ENDPOINT", "ZURURIRODO_USAGE_STATS_MEASUREMENT_ID",
                          "ZURURIRODO_USAGE_STATS_API_SECRET", "ZURURIRODO_PUBLIC_CLOUD_HOST"}) {
      ::setenv(k, "", 1);
      set_.push_back(k);
    }
  }
  ~CleanEnv() {
    for (const auto& k : set_) ::unsetenv(k.c_str());
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  CleanEnv(const CleanEnv&) = delete;
  CleanEnv& operator=(const CleanEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::string> set_;
};

}  // namespace ustest
