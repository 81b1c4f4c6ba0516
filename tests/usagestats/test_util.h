#pragma once
// Temporary folders, files and environment for the usage-statistics tests.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace ustest {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "usagestats-XXXXXX").string();
    if (char* p = ::mkdtemp(tmpl.data())) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  std::string write(const std::string& rel, const std::string& content, int mode = 0644) const {
    std::string full = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    {
      std::ofstream out(full, std::ios::binary | std::ios::trunc);
      out << content;
    }
    ::chmod(full.c_str(), static_cast<mode_t>(mode));
    return full;
  }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Sets (or, with nullopt, unsets) a variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string key, std::optional<std::string> value) : key_(std::move(key)) {
    if (const char* old = std::getenv(key_.c_str())) old_ = old;
    if (value) {
      ::setenv(key_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(key_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(key_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(key_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string key_;
  std::optional<std::string> old_;
};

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
