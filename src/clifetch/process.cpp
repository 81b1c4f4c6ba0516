// Child processes for the sibling CLI: posix_spawn (no shell) into a process
// group of its own, stdin written while stdout and stderr are drained in one
// poll loop, cancellation, the output limit and SIGINT/SIGTERM/SIGHUP/SIGQUIT
// kill the whole group (launchers such as npm shims run the real program as
// their child), and after the child exits its streams get a bounded time to
// close. When our group owns the terminal, the child's group holds it for
// its run, so the sibling can ask for a login there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/outfile.h"
#include "base/sys.h"
#include "clifetch/internal.h"

extern char** environ;

namespace zururirodo::clifetch {

// ---- CancelToken ---------------------------------------------------------------

struct CancelToken::State {
  std::atomic<bool> cancelled{false};
  int pipe[2] = {-1, -1};
  std::optional<std::chrono::steady_clock::time_point> deadline;

  State() {
    if (::pipe(pipe) == 0) {
      for (int fd : pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      }
    }
  }
  ~State() {
    for (int fd : pipe) {
      if (fd >= 0) ::close(fd);
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

CancelToken CancelToken::withCancel() {
  CancelToken c;
  c.state_ = std::make_shared<State>();
  return c;
}

CancelToken CancelToken::withTimeout(std::chrono::milliseconds timeout) {
  return withDeadline(std::chrono::steady_clock::now() + timeout);
}

CancelToken CancelToken::withDeadline(std::chrono::steady_clock::time_point deadline) {
  CancelToken c = withCancel();
  c.state_->deadline = deadline;
  return c;
}

void CancelToken::cancel() const {
  if (!state_) return;
  if (!state_->cancelled.exchange(true) && state_->pipe[1] >= 0) {
    // Never drained: the descriptor stays readable for every waiter.
    [[maybe_unused]] auto n = ::write(state_->pipe[1], "c", 1);
  }
}

bool CancelToken::cancelled() const { return !reason().empty(); }

std::string CancelToken::reason() const {
  if (!state_) return {};
  if (state_->cancelled.load()) return "context canceled";
  if (state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline) {
    return "context deadline exceeded";
  }
  return {};
}

int CancelToken::waitFd() const { return state_ ? state_->pipe[0] : -1; }

std::optional<std::chrono::steady_clock::time_point> CancelToken::deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

// ---- interrupt handling ------------------------------------------------------

namespace {

std::atomic<int> gSignal{0};
std::atomic<int> gActiveChildren{0};
int gInterruptPipe[2] = {-1, -1};
std::once_flag gInstallOnce;

void onInterrupt(int sig) {
  int expected = 0;
  gSignal.compare_exchange_strong(expected, sig);
  if (gActiveChildren.load() == 0) {
    // Nothing of ours to stop: end the way the signal normally would, less
    // the temporary files of outputs being written.
    sys::removePendingOutputs();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  int saved = errno;
  [[maybe_unused]] auto n = ::write(gInterruptPipe[1], "i", 1);
  errno = saved;
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal";
  }
}

std::string interruptText(int sig) { return fmt::format("interrupted by signal {}", signalName(sig)); }

// An interrupt the user gave the sibling on the terminal counts as ours.
void noteInterrupt(int sig) {
  int expected = 0;
  gSignal.compare_exchange_strong(expected, sig);
}

}  // namespace

void installInterruptHandling() {
  std::call_once(gInstallOnce, [] {
    if (::pipe(gInterruptPipe) != 0) return;
    for (int fd : gInterruptPipe) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        continue;  // started with the signal ignored (nohup): keep it so
      }
      struct sigaction sa {};
      sa.sa_handler = onInterrupt;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

int interruptSignal() { return gSignal.load(); }


namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gNoPidfd{false};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int p[2];
#ifdef __linux__
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
#else
  if (::pipe(p) != 0) return false;
  ::fcntl(p[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(p[1], F_SETFD, FD_CLOEXEC);
#endif
  readEnd.fd = p[0];
  writeEnd.fd = p[1];
  return true;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

using sys::errnoText;

std::string waitStatusText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    std::string s = name ? name : fmt::format("signal {}", WTERMSIG(status));
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return "signal: " + s;
  }
  return fmt::format("wait status {}", status);
}

std::string startFailureText(const std::string& path, int err) {
  struct stat st {};
  if (err == EACCES && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fmt::format("exec {}: is a directory", path);
  }
  return fmt::format("exec {}: {}", path, errnoText(err));
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} 秒", d.count() / 1000);
  return fmt::format("{} 毫秒", d.count());
}

// SIGPIPE blocked on this thread while the request writes to the child, so
// a child that stops reading gives EPIPE instead of ending us. A SIGPIPE we
// caused is consumed before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
#ifdef __APPLE__
        int sig;
        sigwait(&set, &sig);
#else
        struct timespec zero {};
        while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
        }
#endif
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
  bool wasPending_ = false;
};

// The terminal's foreground for the child's run. The child's group is a
// background group of the terminal, and a sibling that reads the terminal (a
// login prompt) would be stopped by SIGTTIN while we wait for it forever.
// So when our group is the foreground, the child's group gets it from its
// start (before exec, by the spawn itself where the C library can) until we
// take it back after the child has ended, on every path. Without a terminal,
// or as a background job, nothing changes.
class TerminalHandoff {
 public:
  TerminalHandoff() {
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0 && ::tcgetpgrp(fd_) != ::getpgrp()) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TerminalHandoff() {
    takeBack();
    if (fd_ >= 0) ::close(fd_);
  }
  TerminalHandoff(const TerminalHandoff&) = delete;
  TerminalHandoff& operator=(const TerminalHandoff&) = delete;

  // The terminal is ours to hand over; fd() is open on it.
  bool owned() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The child's group has the foreground, or may have it (the spawn hands
  // it over itself, and may have done so before failing).
  void handedTo(pid_t group) {
    if (!owned()) return;
    if (group > 0) setForeground(group);
    held_ = true;
  }
  bool held() const { return held_; }

  void takeBack() {
    if (!held_) return;
    held_ = false;
    setForeground(::getpgrp());
  }

 private:
  // A background group's tcsetpgrp raises SIGTTOU, which would stop us.
  void setForeground(pid_t group) const {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    while (::tcsetpgrp(fd_, group) != 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  int fd_ = -1;
  bool held_ = false;
};

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
#define ZR_SPAWN_TCSETPGRP 1
#endif

struct ActiveChild {
  ActiveChild() { gActiveChildren.fetch_add(1); }
  ~ActiveChild() { gActiveChildren.fetch_sub(1); }
  ActiveChild(const ActiveChild&) = delete;
  ActiveChild& operator=(const ActiveChild&) = delete;
};

int openPidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  if (gNoPidfd.load()) return -1;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

enum class DrainState { Open, Closed, OverLimit };

// Reads what is available, never letting into grow past limit.
DrainState drain(int fd, std::string& into, std::size_t limit) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (static_cast<std::size_t>(n) > limit - std::min(limit, into.size())) {
        return DrainState::OverLimit;
      }
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return DrainState::Closed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? DrainState::Open : DrainState::Closed;
  }
}

// posix_spawn's two attribute objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  ~SpawnSetup() {
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions);
    if (attrReady_) posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Records the first failing call; later calls are skipped.
  bool check(int rc, const char* call) {
    if (failure_.empty() && rc != 0) failure_ = fmt::format("{}: {}", call, errnoText(rc));
    return failure_.empty();
  }
  bool initActions() {
    actionsReady_ = check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    return actionsReady_;
  }
  bool initAttr() {
    attrReady_ = check(posix_spawnattr_init(&attr), "posix_spawnattr_init");
    return attrReady_;
  }
  const std::string& failure() const { return failure_; }

  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};

 private:
  bool actionsReady_ = false;
  bool attrReady_ = false;
  std::string failure_;
};

// One child from start to reaping: spawn, pump (stdin out, stdout/stderr
// in, watching exit, cancellation, interrupts and the output limit), reap.
class ChildRun {
 public:
  explicit ChildRun(const ProcessOptions& opts) : opts_(opts) {}

  // Starts the child in a new process group. The error is the process error
  // text ("exec <path>: ...", or the failing setup call).
  Status spawn();
  // Moves the data until the child has exited and its streams are closed,
  // or the streams' grace time after exit has passed, or the group was
  // killed.
  void pump(ProcessResult& res);
  // Waits for the child if that is still due, and fills in how the run
  // ended.
  void reap(ProcessResult& res);

 private:
  void killGroup(std::string why);
  void tryReap(bool block);
  void writeInput();
  void readStream(Fd& fd, std::string& into, const char* name);

  const ProcessOptions& opts_;
  pid_t pid_ = -1;
  Fd in_, out_, err_, pidfd_;
  TerminalHandoff terminal_;
  std::string_view input_;
  std::size_t written_ = 0;

  bool reaped_ = false;
  int status_ = 0;
  bool killed_ = false;
  std::string abortWhy_;
  bool abandoned_ = false;  // the grace time after exit ran out
  std::optional<Clock::time_point> streamDeadline_;
};

Status ChildRun::spawn() {
  Fd inR, outW, errW;
  const bool sendInput = opts_.input.has_value();
  if ((sendInput && !makePipe(inR, in_)) || (opts_.captureStdout && !makePipe(out_, outW)) ||
      !makePipe(err_, errW)) {
    return fail(fmt::format("pipe: {}", errnoText(errno)));
  }

  SpawnSetup setup;
  if (setup.initActions()) {
    if (sendInput) {
      setup.check(posix_spawn_file_actions_adddup2(&setup.actions, inR.fd, 0),
                  "posix_spawn_file_actions_adddup2");
    } else {
      setup.check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0),
                  "posix_spawn_file_actions_addopen");
    }
    if (opts_.captureStdout) {
      setup.check(posix_spawn_file_actions_adddup2(&setup.actions, outW.fd, 1),
                  "posix_spawn_file_actions_adddup2");
    } else {
      setup.check(posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0),
                  "posix_spawn_file_actions_addopen");
    }
    setup.check(posix_spawn_file_actions_adddup2(&setup.actions, errW.fd, 2),
                "posix_spawn_file_actions_adddup2");
#ifdef ZR_SPAWN_TCSETPGRP
    // The child's own group takes the foreground before exec, so not even
    // its first read of the terminal can stop it.
    if (terminal_.owned()) {
      setup.check(posix_spawn_file_actions_addtcsetpgrp_np(&setup.actions, terminal_.fd()),
                  "posix_spawn_file_actions_addtcsetpgrp_np");
    }
#endif
  }
  if (setup.failure().empty() && setup.initAttr()) {
    sigset_t noSignals;
    sigemptyset(&noSignals);
    setup.check(posix_spawnattr_setsigmask(&setup.attr, &noSignals), "posix_spawnattr_setsigmask");
    // SIGPIPE back to its default (we may ignore it); the signals we catch
    // are reset by exec, and those ignored on purpose (nohup) stay ignored.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    setup.check(posix_spawnattr_setsigdefault(&setup.attr, &defaults),
                "posix_spawnattr_setsigdefault");
    // A group of its own (pgid = the child's pid), so that stopping the
    // request reaches whatever the child started.
    setup.check(posix_spawnattr_setpgroup(&setup.attr, 0), "posix_spawnattr_setpgroup");
    setup.check(posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK |
                                                          POSIX_SPAWN_SETSIGDEF |
                                                          POSIX_SPAWN_SETPGROUP),
                "posix_spawnattr_setflags");
  }
  if (!setup.failure().empty()) return fail(setup.failure());

  std::vector<std::string> argvStore;
  argvStore.reserve(opts_.args.size() + 1);
  argvStore.push_back(opts_.path);
  argvStore.insert(argvStore.end(), opts_.args.begin(), opts_.args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = opts_.env;
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = ::posix_spawn(&pid_, opts_.path.c_str(), &setup.actions, &setup.attr, argv.data(),
                         envp.data());
#ifdef ZR_SPAWN_TCSETPGRP
  terminal_.handedTo(0);
#else
  terminal_.handedTo(rc == 0 ? pid_ : 0);
#endif
  if (rc != 0) {
    pid_ = -1;
    terminal_.takeBack();
    return fail(startFailureText(opts_.path, rc));
  }
  pidfd_.fd = openPidfd(pid_);
  if (in_) setNonBlocking(in_.fd);
  if (out_) setNonBlocking(out_.fd);
  setNonBlocking(err_.fd);
  if (sendInput) {
    input_ = *opts_.input;
    if (input_.empty()) in_.reset();
  }
  return {};
}

void ChildRun::killGroup(std::string why) {
  if (killed_) return;
  killed_ = true;
  abortWhy_ = std::move(why);
  // The group outlives a reaped leader while any member is left, so this
  // also reaches grandchildren after the child itself has exited.
  ::kill(-pid_, SIGKILL);
  if (!reaped_) ::kill(pid_, SIGKILL);
}

void ChildRun::tryReap(bool block) {
  if (reaped_) return;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      streamDeadline_ = Clock::now() + opts_.waitDelay;
      pidfd_.reset();
      return;
    }
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

void ChildRun::writeInput() {
  while (in_ && written_ < input_.size()) {
    std::size_t chunk = std::min<std::size_t>(input_.size() - written_, 1 << 16);
    ssize_t w = ::write(in_.fd, input_.data() + written_, chunk);
    if (w > 0) {
      written_ += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      in_.reset();  // EPIPE: the child stopped reading
    }
  }
  if (in_ && written_ >= input_.size()) in_.reset();
}

void ChildRun::readStream(Fd& fd, std::string& into, const char* name) {
  switch (drain(fd.fd, into, opts_.outputLimit)) {
    case DrainState::Open:
      return;
    case DrainState::Closed:
      fd.reset();
      return;
    case DrainState::OverLimit:
      fd.reset();
      killGroup(sys::tooLargeError(fmt::format("子进程的{}", name), opts_.outputLimit).message() +
                "，已终止子进程");
      return;
  }
}

void ChildRun::pump(ProcessResult& res) {
  SigpipeGuard sigpipe;
  const int cancelFd = opts_.cancel ? opts_.cancel->waitFd() : -1;
  const auto cancelDeadline = opts_.cancel ? opts_.cancel->deadline() : std::nullopt;

  for (;;) {
    const bool streamsOpen = in_ || out_ || err_;
    if (reaped_ && (!streamsOpen || killed_)) break;
    if (reaped_ && streamDeadline_ && Clock::now() >= *streamDeadline_) {
      abandoned_ = true;
      break;
    }

    // Abort checks that need no descriptor.
    if (!killed_) {
      if (int sig = interruptSignal()) {
        killGroup(interruptText(sig));
      } else if (!reaped_ && opts_.cancel != nullptr) {
        if (auto why = opts_.cancel->reason(); !why.empty()) killGroup(why);
      }
    }

    pollfd fds[6];
    int n = 0;
    int iIn = -1, iOut = -1, iErr = -1, iPid = -1, iCancel = -1, iIntr = -1;
    auto add = [&](int& index, int fd, short events) {
      index = n;
      fds[n++] = {fd, events, 0};
    };
    if (in_) add(iIn, in_.fd, POLLOUT);
    if (out_) add(iOut, out_.fd, POLLIN);
    if (err_) add(iErr, err_.fd, POLLIN);
    if (!reaped_ && pidfd_) add(iPid, pidfd_.fd, POLLIN);
    if (cancelFd >= 0 && !killed_ && !reaped_) add(iCancel, cancelFd, POLLIN);
    if (gInterruptPipe[0] >= 0 && !killed_) add(iIntr, gInterruptPipe[0], POLLIN);

    // Timeout: the stream deadline after exit, the cancellation deadline,
    // and a short tick while the child's exit cannot be watched directly.
    auto now = Clock::now();
    std::optional<Clock::time_point> wake;
    auto earliest = [&](Clock::time_point t) {
      if (!wake || t < *wake) wake = t;
    };
    if (reaped_ && streamDeadline_) earliest(*streamDeadline_);
    if (!reaped_ && !killed_ && cancelDeadline) earliest(*cancelDeadline);
    if (!reaped_ && !pidfd_) earliest(now + std::chrono::milliseconds(20));
    int timeoutMs = -1;
    if (wake) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }

    int pr = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
    if (pr < 0) {
      if (errno == EINTR) continue;
      killGroup(fmt::format("poll: {}", errnoText(errno)));
      tryReap(true);
      break;
    }

    if (iIn >= 0 && fds[iIn].revents != 0) writeInput();
    if (iOut >= 0 && fds[iOut].revents != 0) readStream(out_, res.out, "标准输出");
    if (iErr >= 0 && fds[iErr].revents != 0 && err_) readStream(err_, res.err, "标准错误");
    if (iCancel >= 0 && fds[iCancel].revents != 0) {
      const std::string why = opts_.cancel->reason();
      killGroup(why.empty() ? "context canceled" : why);
    }
    if (iIntr >= 0 && fds[iIntr].revents != 0) {
      int sig = interruptSignal();
      killGroup(interruptText(sig != 0 ? sig : SIGINT));
    }
    if (!reaped_ && (iPid < 0 || fds[iPid].revents != 0 || killed_)) tryReap(false);
  }
}

void ChildRun::reap(ProcessResult& res) {
  tryReap(true);
  if (terminal_.held()) {
    // Ctrl-C and Ctrl-\ reached only the child's group: a child they ended
    // means the user interrupted us. What is left of its group goes as on
    // our own interrupt.
    if (!killed_ && WIFSIGNALED(status_) &&
        (WTERMSIG(status_) == SIGINT || WTERMSIG(status_) == SIGQUIT)) {
      noteInterrupt(WTERMSIG(status_));
      ::kill(-pid_, SIGKILL);
    }
    terminal_.takeBack();
  }
  if (killed_) {
    res.processError = abortWhy_;
    res.aborted = true;
    return;
  }
  if (int sig = interruptSignal()) {
    // Interrupted while this request ran: stop here, whatever the child did.
    res.processError = interruptText(sig);
    res.aborted = true;
    return;
  }
  const bool exitedOK = WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  if (abandoned_) {
    // Something the child started still holds the streams: it belongs to a
    // request that is over, and what it would still print is lost.
    ::kill(-pid_, SIGKILL);
    if (exitedOK) {
      res.processError = fmt::format("子进程退出后输出流未关闭（已等待 {}），输出可能不完整",
                                     durationText(opts_.waitDelay));
      res.aborted = true;
      return;
    }
  }
  if (exitedOK) {
    res.ok = true;
    return;
  }
  res.processError = waitStatusText(status_);
}

}  // namespace

void forceNoPidfd(bool on) { gNoPidfd.store(on); }

ProcessResult runProcess(const ProcessOptions& opts) {
  ProcessResult res;
  ActiveChild active;  // before any check, so a signal from here on is ours

  if (int sig = interruptSignal()) {
    res.processError = interruptText(sig);
    res.aborted = true;
    return res;
  }
  if (opts.cancel != nullptr) {
    if (auto why = opts.cancel->reason(); !why.empty()) {
      res.processError = why;
      res.aborted = true;
      return res;
    }
  }

  ChildRun child(opts);
  if (auto started = child.spawn(); !started) {
    res.processError = started.error().message();
    return res;
  }
  child.pump(res);
  child.reap(res);
  return res;
}

}  // namespace detail
}  // namespace zururirodo::clifetch
