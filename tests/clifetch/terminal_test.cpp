// The terminal handed to the sibling after its start, where the spawn
// cannot do it before exec: a sibling that read the terminal in between was
// stopped by SIGTTIN, and must be continued once its group has the terminal.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clifetch/clifetch.h"
#include "clifetch/internal.h"
#include "clifetch/test_util.h"
#include "proc_util.h"
#include "zr_config.h"

namespace zururirodo::clifetch {
namespace {

[[maybe_unused]] void say(const std::string& text) {
  [[maybe_unused]] auto n = ::write(1, text.data(), text.size());
}

TEST(LateTerminalHandoff, ASiblingStoppedForReadingTheTerminalFirstIsContinued) {
#if ZR_HAVE_SPAWN_TCSETPGRP
  GTEST_SKIP() << "here the spawn gives the sibling the terminal before exec";
#else
  cftest::TempDir tmp;
  const std::string sibling = tmp.script("sibling", "read code </dev/tty\necho \"code=$code\"\n");
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The terminal's first process and its foreground, as the tool at a
    // prompt. The sibling reads before we hand it the terminal.
    detail::setSpawnedHookForTest([](pid_t child) {
      bool stopped = false;
      for (int i = 0; i < 1000 && !stopped; ++i) {
        proctest::ProcStat st;
        stopped = proctest::readStat(child, &st) && st.state == 'T';
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      say(stopped ? "[stopped]\n" : "[never stopped]\n");
    });
    auto got = Client(sibling).Do("GET", "/x", "");
    say(got ? "[answer " + *got + "]\n" : "[error " + got.error().message() + "]\n");
    std::_Exit(got && *got == "code=42" ? 0 : 1);
  }

  std::string screen;
  bool typed = false;
  int status = 0;
  bool exited = false;
  // Only a safety net: a sibling left stopped would hang the suite.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exited) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[1024];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) screen.append(buf, static_cast<std::size_t>(n));
    }
    if (!typed && screen.find("[stopped]") != std::string::npos) {
      typed = ::write(master, "42\n", 3) == 3;
    }
    exited = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!exited && std::chrono::steady_clock::now() > giveUp) {
      const pid_t foreground = ::tcgetpgrp(master);
      if (foreground > 0) ::kill(-foreground, SIGKILL);
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
  }
  ::close(master);
  EXPECT_TRUE(exited) << screen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_NE(screen.find("[stopped]"), std::string::npos) << screen;
#endif
}

}  // namespace
}  // namespace zururirodo::clifetch
