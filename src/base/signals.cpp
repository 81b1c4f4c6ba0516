#include "base/signals.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "zr_config.h"

namespace zururirodo::sys {

namespace {

sigset_t setOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals) sigaddset(&set, sig);
  return set;
}

bool pending(int sig) {
  sigset_t set;
  return sigpending(&set) == 0 && sigismember(&set, sig) == 1;
}

// Takes one pending, blocked signal off the queue without running its
// action.
void consume(int sig) {
  const sigset_t set = setOf({sig});
#if ZR_HAVE_SIGTIMEDWAIT
  const timespec zero{};
  while (::sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
  }
#else
  // POSIX sigwait: it returns at once, the signal being pending already.
  int got = 0;
  ::sigwait(&set, &got);
#endif
}

}  // namespace

BlockedSignals::BlockedSignals(std::initializer_list<int> signals) : set_(setOf(signals)) {
  hold();
}

void BlockedSignals::hold() {
  if (!blocked_) blocked_ = pthread_sigmask(SIG_BLOCK, &set_, &old_) == 0;
}

void BlockedSignals::release() {
  if (!blocked_) return;
  blocked_ = false;
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

NoSigpipe::NoSigpipe() {
  const int saved = errno;
  wasPending_ = pending(SIGPIPE);
  const sigset_t set = setOf({SIGPIPE});
  blocked_ = pthread_sigmask(SIG_BLOCK, &set, &old_) == 0;
  errno = saved;
}

NoSigpipe::~NoSigpipe() {
  if (!blocked_) return;
  const int saved = errno;
  // Ours if it was not pending before; it is thread-directed (raised by a
  // write on this thread), so nobody else can take it meanwhile.
  if (!wasPending_ && !sigismember(&old_, SIGPIPE) && pending(SIGPIPE)) consume(SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  errno = saved;
}

}  // namespace zururirodo::sys
