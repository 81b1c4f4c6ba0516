#pragma once
// Signal policy shared by every package. SIGPIPE: the process keeps its
// disposition (default: end the process, as a command in a closed pipeline
// should); a write the tool makes into a pipe or FIFO of its own runs with
// SIGPIPE held back on that thread, so a reader that left is an EPIPE error.
// Only the calling thread's mask changes, never a process-wide disposition
// that another thread could be relying on.
#include <signal.h>

#include <initializer_list>

namespace zururirodo::sys {

// The given signals blocked on the calling thread for a scope; the previous
// mask comes back at its end. Signals that arrive meanwhile stay pending and
// are delivered then. release() and hold() open and close a gap inside the
// scope (a wait that Ctrl-C must be able to end).
class BlockedSignals {
 public:
  explicit BlockedSignals(std::initializer_list<int> signals);
  ~BlockedSignals() { release(); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

  void hold();
  void release();

 private:
  sigset_t set_{};
  sigset_t old_{};
  bool blocked_ = false;
};

// The signals whose handlers end the process (and remove our pending
// outputs): SIGINT, SIGTERM, SIGHUP, SIGQUIT.
inline constexpr std::initializer_list<int> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// SIGPIPE held back on this thread for a scope, so that writing to a pipe
// whose reader has gone fails with EPIPE instead of ending the process. A
// SIGPIPE that the scope's writes raised is consumed before the mask is
// restored; one that was already pending before the scope is left alone.
class NoSigpipe {
 public:
  NoSigpipe();
  ~NoSigpipe();
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t old_{};
  bool blocked_ = false;
  bool wasPending_ = false;
};

}  // namespace zururirodo::sys
