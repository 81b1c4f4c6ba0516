// The signal policy: SIGPIPE held back on the writing thread only, and
// signals blocked for a scope.
#include "base/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "base/fd.h"

namespace zururirodo::sys {
namespace {

bool pendingHere(int sig) {
  sigset_t set;
  return sigpending(&set) == 0 && sigismember(&set, sig) == 1;
}

bool blockedHere(int sig) {
  sigset_t set;
  return pthread_sigmask(SIG_SETMASK, nullptr, &set) == 0 && sigismember(&set, sig) == 1;
}

// Writes into a pipe whose reader is gone: EPIPE, or the end of the process.
int writeToClosedPipe() {
  auto p = makePipe();
  if (!p) return -1;
  p->read.reset();
  return ::write(p->write.get(), "x", 1) < 0 ? errno : 0;
}

// In a fresh process each: SIGPIPE's default action would end it.
class SignalPolicyDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SignalPolicyDeathTest, AWriteToAGonePipeFailsWithEpipeAndLeavesNothingPending) {
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_DFL);
        int err = 0;
        bool defaultKept = false;
        {
          NoSigpipe guard;
          err = writeToClosedPipe();
          // Other threads keep the disposition: it is never swapped.
          struct sigaction now {};
          defaultKept = ::sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
        }
        const bool clean = !pendingHere(SIGPIPE) && !blockedHere(SIGPIPE);
        std::_Exit(err == EPIPE && defaultKept && clean ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Without the guard the same write ends the process, as a command in a
  // closed pipeline should end.
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_DFL);
        writeToClosedPipe();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGPIPE), "");
}

TEST_F(SignalPolicyDeathTest, ASigpipePendingBeforeTheScopeIsLeftForItsOwner) {
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        ::raise(SIGPIPE);
        {
          NoSigpipe guard;
          writeToClosedPipe();
        }
        const bool kept = pendingHere(SIGPIPE) && blockedHere(SIGPIPE);
        std::_Exit(kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

std::atomic<int> gUsr1{0};

TEST(BlockedSignals, HoldsSignalsForTheScopeAndDeliversThemAfter) {
  struct sigaction sa {}, old {};
  sa.sa_handler = [](int) { gUsr1.fetch_add(1); };
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  gUsr1 = 0;
  {
    BlockedSignals held({SIGUSR1, SIGUSR2});
    EXPECT_TRUE(blockedHere(SIGUSR1));
    EXPECT_TRUE(blockedHere(SIGUSR2));
    ::raise(SIGUSR1);
    EXPECT_EQ(gUsr1.load(), 0);
    EXPECT_TRUE(pendingHere(SIGUSR1));
  }
  EXPECT_EQ(gUsr1.load(), 1);
  EXPECT_FALSE(blockedHere(SIGUSR1));
  EXPECT_FALSE(blockedHere(SIGUSR2));
  ::sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
}  // namespace zururirodo::sys
