#pragma once
// Which processes are still running, read from /proc: for the tests that
// check that stopping a request leaves nothing of the sibling's behind.
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace proctest {

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp.
struct ProcStat {
  char state = 0;
  pid_t pgrp = 0;
};

inline bool readStat(pid_t pid, ProcStat* st) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  pid_t ppid = 0;
  rest >> st->state >> ppid >> st->pgrp;
  return static_cast<bool>(rest);
}

// Running, stopped or sleeping; a zombie has ended (nobody may reap it in a
// container whose first process does not).
inline bool running(pid_t pid) {
  ProcStat st;
  return pid > 0 && readStat(pid, &st) && st.state != 'Z' && st.state != 'X';
}

// Live members of process group pgid.
inline std::vector<pid_t> groupMembers(pid_t pgid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    ProcStat st;
    if (readStat(pid, &st) && st.pgrp == pgid && st.state != 'Z' && st.state != 'X') {
      out.push_back(pid);
    }
  }
  return out;
}

// SIGKILL takes effect asynchronously: true once none of pids runs and
// group pgid (0: none) has no live member, within the time given.
inline bool allGone(const std::vector<pid_t>& pids, pid_t pgid,
                    std::chrono::milliseconds within = std::chrono::seconds(3)) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    bool any = pgid > 0 && !groupMembers(pgid).empty();
    for (pid_t p : pids) any = any || running(p);
    if (!any) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads a pid written by a script, waiting for the file to appear; 0 when
// it does not within the time given.
inline pid_t waitForPidFile(const std::string& path,
                            std::chrono::milliseconds within = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    std::ifstream in(path);
    long pid = 0;
    std::string line;
    if (std::getline(in, line) && !line.empty()) {
      pid = std::atol(line.c_str());
      if (pid > 0) return static_cast<pid_t>(pid);
    }
    if (std::chrono::steady_clock::now() >= until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace proctest
