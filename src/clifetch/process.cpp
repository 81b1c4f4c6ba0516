// Child processes for the sibling CLI: posix_spawn (no shell), stdin written
// while stdout and stderr are drained in one poll loop, cancellation and
// SIGINT/SIGTERM kill the child, and after the child exits its streams get a
// bounded time to close.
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

#include "base/sys.h"
#include "clifetch/internal.h"

extern char** environ;

namespace zururirodo::clifetch {

// ---- Context ---------------------------------------------------------------

struct Context::State {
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

Context Context::withCancel() {
  Context c;
  c.state_ = std::make_shared<State>();
  return c;
}

Context Context::withTimeout(std::chrono::milliseconds timeout) {
  return withDeadline(std::chrono::steady_clock::now() + timeout);
}

Context Context::withDeadline(std::chrono::steady_clock::time_point deadline) {
  Context c = withCancel();
  c.state_->deadline = deadline;
  return c;
}

void Context::cancel() const {
  if (!state_) return;
  if (!state_->cancelled.exchange(true) && state_->pipe[1] >= 0) {
    // Never drained: the descriptor stays readable for every waiter.
    [[maybe_unused]] auto n = ::write(state_->pipe[1], "c", 1);
  }
}

bool Context::cancelled() const { return !reason().empty(); }

std::string Context::reason() const {
  if (!state_) return {};
  if (state_->cancelled.load()) return "context canceled";
  if (state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline) {
    return "context deadline exceeded";
  }
  return {};
}

int Context::waitFd() const { return state_ ? state_->pipe[0] : -1; }

std::optional<std::chrono::steady_clock::time_point> Context::deadline() const {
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
    // Nothing of ours to stop: end the way the signal normally would.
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
    default: return "signal";
  }
}

std::string interruptText(int sig) { return fmt::format("interrupted by signal {}", signalName(sig)); }

}  // namespace

void installInterruptHandling() {
  std::call_once(gInstallOnce, [] {
    if (::pipe(gInterruptPipe) != 0) return;
    for (int fd : gInterruptPipe) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    for (int sig : {SIGINT, SIGTERM}) {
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

struct ActiveChild {
  ActiveChild() { gActiveChildren.fetch_add(1); }
  ~ActiveChild() { gActiveChildren.fetch_sub(1); }
  ActiveChild(const ActiveChild&) = delete;
  ActiveChild& operator=(const ActiveChild&) = delete;
};

int openPidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// Reads what is available; false at end of stream or on error.
bool drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

ProcessResult runProcess(const ProcessOptions& opts) {
  ProcessResult res;
  ActiveChild active;  // before any check, so a signal from here on is ours

  if (int sig = interruptSignal()) {
    res.processError = interruptText(sig);
    res.aborted = true;
    return res;
  }
  if (opts.ctx != nullptr) {
    if (auto why = opts.ctx->reason(); !why.empty()) {
      res.processError = why;
      res.aborted = true;
      return res;
    }
  }

  Fd inR, inW, outR, outW, errR, errW;
  bool sendInput = opts.input.has_value();
  if ((sendInput && !makePipe(inR, inW)) || (opts.captureStdout && !makePipe(outR, outW)) ||
      !makePipe(errR, errW)) {
    res.processError = fmt::format("pipe: {}", errnoText(errno));
    return res;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (sendInput) {
    posix_spawn_file_actions_adddup2(&actions, inR.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (opts.captureStdout) {
    posix_spawn_file_actions_adddup2(&actions, outW.fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, errW.fd, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  posix_spawnattr_setsigmask(&attr, &noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvStore;
  argvStore.reserve(opts.args.size() + 1);
  argvStore.push_back(opts.path);
  argvStore.insert(argvStore.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = opts.env;
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, opts.path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  inR.reset();
  outW.reset();
  errW.reset();
  if (rc != 0) {
    res.processError = startFailureText(opts.path, rc);
    return res;
  }

  SigpipeGuard sigpipe;
  Fd pidfd(openPidfd(pid));
  if (inW) setNonBlocking(inW.fd);
  if (outR) setNonBlocking(outR.fd);
  setNonBlocking(errR.fd);

  std::string_view input = sendInput ? *opts.input : std::string_view{};
  std::size_t written = 0;
  if (sendInput && input.empty()) inW.reset();

  bool reaped = false;
  int status = 0;
  bool killed = false;
  std::string abortWhy;
  std::optional<Clock::time_point> streamDeadline;  // set once the child is gone
  const int cancelFd = opts.ctx ? opts.ctx->waitFd() : -1;
  const auto ctxDeadline = opts.ctx ? opts.ctx->deadline() : std::nullopt;

  auto killChild = [&](std::string why) {
    if (!reaped && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
      abortWhy = std::move(why);
    }
  };
  auto tryReap = [&](bool block) {
    if (reaped) return;
    for (;;) {
      pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
      if (r == pid) {
        reaped = true;
        streamDeadline = Clock::now() + opts.waitDelay;
        pidfd.reset();
        return;
      }
      if (r < 0 && errno == EINTR) continue;
      return;
    }
  };

  for (;;) {
    bool streamsOpen = inW || outR || errR;
    if (reaped && !streamsOpen) break;
    if (reaped && streamDeadline && Clock::now() >= *streamDeadline) break;

    // Abort checks that need no descriptor.
    if (!reaped && !killed) {
      if (int sig = interruptSignal()) killChild(interruptText(sig));
      if (!killed && opts.ctx != nullptr) {
        if (auto why = opts.ctx->reason(); !why.empty()) killChild(why);
      }
    }

    pollfd fds[6];
    int n = 0;
    int iIn = -1, iOut = -1, iErr = -1, iPid = -1, iCancel = -1, iIntr = -1;
    if (inW) {
      iIn = n;
      fds[n++] = {inW.fd, POLLOUT, 0};
    }
    if (outR) {
      iOut = n;
      fds[n++] = {outR.fd, POLLIN, 0};
    }
    if (errR) {
      iErr = n;
      fds[n++] = {errR.fd, POLLIN, 0};
    }
    if (!reaped && pidfd) {
      iPid = n;
      fds[n++] = {pidfd.fd, POLLIN, 0};
    }
    if (cancelFd >= 0 && !killed && !reaped) {
      iCancel = n;
      fds[n++] = {cancelFd, POLLIN, 0};
    }
    if (gInterruptPipe[0] >= 0 && !killed && !reaped) {
      iIntr = n;
      fds[n++] = {gInterruptPipe[0], POLLIN, 0};
    }

    // Timeout: the stream deadline after exit, the context deadline, and a
    // short tick when the child's exit cannot be watched directly.
    auto now = Clock::now();
    std::optional<Clock::time_point> wake;
    auto earliest = [&](Clock::time_point t) {
      if (!wake || t < *wake) wake = t;
    };
    if (reaped && streamDeadline) earliest(*streamDeadline);
    if (!reaped && !killed && ctxDeadline) earliest(*ctxDeadline);
    if (!reaped && !pidfd) earliest(now + std::chrono::milliseconds(20));
    int timeoutMs = -1;
    if (wake) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }

    int pr = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
    if (pr < 0) {
      if (errno == EINTR) continue;
      killChild(fmt::format("poll: {}", errnoText(errno)));
      tryReap(true);
      break;
    }

    if (iIn >= 0 && fds[iIn].revents != 0) {
      while (inW && written < input.size()) {
        std::size_t chunk = std::min<std::size_t>(input.size() - written, 1 << 16);
        ssize_t w = ::write(inW.fd, input.data() + written, chunk);
        if (w > 0) {
          written += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
          continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          break;
        } else {
          inW.reset();  // EPIPE: the child stopped reading
        }
      }
      if (inW && written >= input.size()) inW.reset();
    }
    if (iOut >= 0 && fds[iOut].revents != 0 && !drain(outR.fd, res.out)) outR.reset();
    if (iErr >= 0 && fds[iErr].revents != 0 && !drain(errR.fd, res.err)) errR.reset();
    if (iCancel >= 0 && fds[iCancel].revents != 0) killChild(opts.ctx->reason().empty()
                                                                ? "context canceled"
                                                                : opts.ctx->reason());
    if (iIntr >= 0 && fds[iIntr].revents != 0) {
      int sig = interruptSignal();
      killChild(interruptText(sig != 0 ? sig : SIGINT));
    }
    if (!reaped && (iPid < 0 || fds[iPid].revents != 0 || killed)) tryReap(false);
  }
  tryReap(true);

  if (killed) {
    res.processError = abortWhy;
    res.aborted = true;
    return res;
  }
  if (int sig = interruptSignal()) {
    // Interrupted while this request ran: stop here, whatever the child did.
    res.processError = interruptText(sig);
    res.aborted = true;
    return res;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    res.ok = true;
    return res;
  }
  res.processError = waitStatusText(status);
  return res;
}

}  // namespace detail
}  // namespace zururirodo::clifetch
