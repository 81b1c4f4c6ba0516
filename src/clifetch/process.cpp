// Child processes for the sibling CLI: posix_spawn (no shell) into a process
// group of its own, stdin written while stdout and stderr are drained in one
// poll loop, cancellation, the output limit and SIGINT/SIGTERM/SIGHUP/SIGQUIT
// kill the whole group (launchers such as npm shims run the real program as
// their child), and after the child exits its streams get a bounded time to
// close. When our group owns the terminal, the child's group holds it for
// its run, so the sibling can ask for a login there, and job control works
// as in a shell: Ctrl-Z stops the child and then us, fg and bg resume it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zr_config.h"
#if ZR_HAVE_PIDFD_OPEN
#include <sys/syscall.h>
#elif ZR_HAVE_KQUEUE
#include <sys/event.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "base/fd.h"
#include "base/outfile.h"
#include "base/signals.h"
#include "base/sys.h"
#include "clifetch/internal.h"

extern char** environ;

namespace zururirodo::clifetch {

// ---- CancelToken ---------------------------------------------------------------

struct CancelToken::State {
  std::atomic<bool> cancelled{false};
  sys::Pipe pipe;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  State() {
    if (auto p = sys::makePipe({.nonBlockingRead = true, .nonBlockingWrite = true})) {
      pipe = std::move(*p);
    }
  }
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
  if (!state_->cancelled.exchange(true) && state_->pipe.write) {
    // Never drained: the descriptor stays readable for every waiter.
    [[maybe_unused]] auto n = ::write(state_->pipe.write.get(), "c", 1);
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

int CancelToken::waitFd() const { return state_ ? state_->pipe.read.get() : -1; }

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

// Job control: SIGCHLD (a child exited, stopped or went on) and SIGCONT (we
// were continued) only wake the request loop through this pipe, which it
// drains; the loop itself asks waitpid what happened.
int gWakePipe[2] = {-1, -1};
std::atomic<unsigned> gContinued{0};
std::once_flag gJobSignalsOnce;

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

void wakeLoop() {
  int saved = errno;
  [[maybe_unused]] auto n = ::write(gWakePipe[1], "w", 1);
  errno = saved;
}

void onChildEvent(int) { wakeLoop(); }

void onContinued(int) {
  gContinued.fetch_add(1);
  wakeLoop();
}

// A pipe whose ends stay open for the life of the process (signal handlers
// write to them).
bool keepPipe(int (&ends)[2]) {
  auto p = sys::makePipe({.nonBlockingRead = true, .nonBlockingWrite = true});
  if (!p) return false;
  ends[0] = p->read.release();
  ends[1] = p->write.release();
  return true;
}

void catchSignal(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

// Installed with the first child rather than by the main routine: a
// stopped child must be noticed whoever runs it. A SIGCHLD ignored by
// whoever started us would also make the kernel reap our children before
// waitpid could, so it is caught here in any case.
void installJobSignals() {
  std::call_once(gJobSignalsOnce, [] {
    if (!keepPipe(gWakePipe)) return;
    catchSignal(SIGCHLD, onChildEvent);
    catchSignal(SIGCONT, onContinued);
  });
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
    if (!keepPipe(gInterruptPipe)) return;
    for (int sig : sys::kEndingSignals) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        continue;  // started with the signal ignored (nohup): keep it so
      }
      catchSignal(sig, onInterrupt);
    }
  });
}

int interruptSignal() { return gSignal.load(); }


namespace detail {

namespace {

using Clock = std::chrono::steady_clock;
using sys::UniqueFd;

std::atomic<bool> gNoExitWatch{false};
std::function<void(pid_t)> gSpawnedHook;

using sys::errnoText;

// The usual signals by name, so the text is the same on every system (the
// C library's descriptions differ: macOS says "Killed: 9").
const char* signalDescription(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    default: return nullptr;
  }
}

std::string waitStatusText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* known = signalDescription(sig);
    const char* name = known ? known : ::strsignal(sig);
    std::string s = name ? name : fmt::format("signal {}", sig);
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

// The controlling terminal, for the child's run. The child's group is a
// background group of the terminal, and a sibling that reads the terminal (a
// login prompt) would be stopped by SIGTTIN while we wait for it forever.
// So when our group is the foreground, the child's group gets it from its
// start (before exec, by the spawn itself where the C library can) until we
// take it back after the child has ended, on every path. Without a terminal
// nothing changes; as a background job the child gets the terminal only if
// we are brought to the foreground meanwhile.
class Terminal {
 public:
  Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Terminal() { takeBack(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool present() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  // The terminal's foreground group (-1 when there is none to ask about).
  pid_t foreground() const { return fd_ ? ::tcgetpgrp(fd_.get()) : -1; }
  bool ours() const { return present() && foreground() == ::getpgrp(); }

  void giveTo(pid_t group) {
    if (!present()) return;
    setForeground(group);
    held_ = true;
  }
  // The spawn hands the terminal over itself (and may have done so before
  // failing).
  void markHeld() { held_ = present(); }
  // The child's group has the terminal by our doing.
  bool held() const { return held_; }
  // We were continued in the background: the shell has the terminal now.
  void forget() { held_ = false; }

  void takeBack() {
    if (!held_) return;
    held_ = false;
    setForeground(::getpgrp());
  }

 private:
  // A background group's tcsetpgrp raises SIGTTOU, which would stop us.
  void setForeground(pid_t group) const {
    sys::BlockedSignals noTtou({SIGTTOU});
    while (::tcsetpgrp(fd_.get(), group) != 0 && errno == EINTR) {
    }
  }

  UniqueFd fd_;
  bool held_ = false;
};

struct ActiveChild {
  ActiveChild() { gActiveChildren.fetch_add(1); }
  ~ActiveChild() { gActiveChildren.fetch_sub(1); }
  ActiveChild(const ActiveChild&) = delete;
  ActiveChild& operator=(const ActiveChild&) = delete;
};

// A descriptor that turns readable when the child exits, so the loop needs
// no tick: a pidfd on Linux, a kqueue on macOS. Invalid where neither
// exists (the loop then polls waitpid every 20 ms).
UniqueFd watchExit(pid_t pid) {
  if (gNoExitWatch.load()) return {};
#if ZR_HAVE_PIDFD_OPEN
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (fd) ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  return fd;
#elif ZR_HAVE_KQUEUE
  UniqueFd kq(::kqueue());
  struct kevent change;
  EV_SET(&change, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0,
         nullptr);
  if (!kq || ::kevent(kq.get(), &change, 1, nullptr, 0, nullptr) != 0) return {};
  return kq;
#else
  (void)pid;
  return {};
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
// in, watching exit, stops, cancellation, interrupts and the output limit),
// reap.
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
  void childStopped(int sig);
  void noteContinued();
  void resumeJob();
  void writeInput();
  void readStream(UniqueFd& fd, std::string& into, const char* name);

  const ProcessOptions& opts_;
  pid_t pid_ = -1;  // also the child's process group
  UniqueFd in_, out_, err_, exitWatch_;
  Terminal terminal_;
  unsigned seenContinued_ = gContinued.load();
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
  // Our ends never block; the child's are the ordinary blocking kind.
  const bool sendInput = opts_.input.has_value();
  sys::Pipe inPipe, outPipe, errPipe;
  auto makeInto = [](sys::PipeOptions o, sys::Pipe& into) -> Status {
    auto p = sys::makePipe(o);
    if (!p) return fail(p.error());
    into = std::move(*p);
    return {};
  };
  if (sendInput) {
    if (auto st = makeInto({.nonBlockingWrite = true}, inPipe); !st) return st;
  }
  if (opts_.captureStdout) {
    if (auto st = makeInto({.nonBlockingRead = true}, outPipe); !st) return st;
  }
  if (auto st = makeInto({.nonBlockingRead = true}, errPipe); !st) return st;

  const bool handOver = terminal_.ours();
  SpawnSetup setup;
  if (setup.initActions()) {
    if (sendInput) {
      setup.check(posix_spawn_file_actions_adddup2(&setup.actions, inPipe.read.get(), 0),
                  "posix_spawn_file_actions_adddup2");
    } else {
      setup.check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0),
                  "posix_spawn_file_actions_addopen");
    }
    if (opts_.captureStdout) {
      setup.check(posix_spawn_file_actions_adddup2(&setup.actions, outPipe.write.get(), 1),
                  "posix_spawn_file_actions_adddup2");
    } else {
      setup.check(posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0),
                  "posix_spawn_file_actions_addopen");
    }
    setup.check(posix_spawn_file_actions_adddup2(&setup.actions, errPipe.write.get(), 2),
                "posix_spawn_file_actions_adddup2");
#if ZR_HAVE_SPAWN_TCSETPGRP
    // The child's own group takes the foreground before exec, so not even
    // its first read of the terminal can stop it.
    if (handOver) {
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
#if ZR_HAVE_SPAWN_TCSETPGRP
  if (handOver) terminal_.markHeld();
#endif
  if (rc != 0) {
    pid_ = -1;
    terminal_.takeBack();
    return fail(startFailureText(opts_.path, rc));
  }
  if (gSpawnedHook) gSpawnedHook(pid_);
#if !ZR_HAVE_SPAWN_TCSETPGRP
  if (handOver) {
    // Handed over after the start: a child that read the terminal before
    // that was stopped by SIGTTIN, and only SIGCONT lets it read again
    // (SIGCONT also discards a SIGTTIN not acted on yet).
    terminal_.giveTo(pid_);
    ::kill(-pid_, SIGCONT);
  }
#endif
  exitWatch_ = watchExit(pid_);
  in_ = std::move(inPipe.write);
  out_ = std::move(outPipe.read);
  err_ = std::move(errPipe.read);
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
  // also reaches grandchildren after the child itself has exited. SIGKILL
  // ends stopped members too.
  ::kill(-pid_, SIGKILL);
  if (!reaped_) ::kill(pid_, SIGKILL);
}

void ChildRun::tryReap(bool block) {
  if (reaped_) return;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status_, WUNTRACED | (block ? 0 : WNOHANG));
    if (r == pid_ && WIFSTOPPED(status_)) {
      if (block) continue;  // only after SIGKILL, which ends it anyway
      childStopped(WSTOPSIG(status_));
      return;
    }
    if (r == pid_) {
      reaped_ = true;
      streamDeadline_ = Clock::now() + opts_.waitDelay;
      exitWatch_.reset();
      return;
    }
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

// The child stopped: Ctrl-Z reached its group (SIGTSTP), or it used the
// terminal while not in the foreground (SIGTTIN, SIGTTOU), or someone sent
// SIGSTOP. As a shell would see it, the whole job stops: we take the
// terminal back and stop our own group with the same signal, as the
// terminal would have had our group been its foreground (so a pipeline we
// are part of stops too). Once continued, the child is continued.
void ChildRun::childStopped(int sig) {
  // Without a terminal there is no job control: whoever stopped it will
  // continue it.
  if (killed_ || !terminal_.present()) return;
  terminal_.takeBack();
  const unsigned before = gContinued.load();
  ::kill(0, sig);  // we stop here until continued
  if (gContinued.load() != before) {
    noteContinued();
  } else if (terminal_.ours()) {
    // Our group could not stop (the signal is ignored, or our group is
    // orphaned, as a terminal's first process is): Ctrl-Z does nothing,
    // exactly as it would for us.
    resumeJob();
  }
  // Else we could not stop in the background: the child waits for a
  // SIGCONT to us (fg, bg) as the job's stop would have.
}

void ChildRun::noteContinued() {
  const unsigned now = gContinued.load();
  if (now == seenContinued_) return;
  seenContinued_ = now;
  resumeJob();
}

// We were continued: fg (we are the foreground again) gives the terminal
// back to the child's group, bg leaves it with the shell; either way the
// child's group goes on.
void ChildRun::resumeJob() {
  if (reaped_ || killed_) return;
  const pid_t foreground = terminal_.foreground();
  if (foreground == ::getpgrp()) {
    terminal_.giveTo(pid_);
  } else if (foreground != pid_) {
    terminal_.forget();
  }
  ::kill(-pid_, SIGCONT);
}

void ChildRun::writeInput() {
  while (in_ && written_ < input_.size()) {
    std::size_t chunk = std::min<std::size_t>(input_.size() - written_, 1 << 16);
    ssize_t w = ::write(in_.get(), input_.data() + written_, chunk);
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

void ChildRun::readStream(UniqueFd& fd, std::string& into, const char* name) {
  switch (drain(fd.get(), into, opts_.outputLimit)) {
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
  sys::NoSigpipe noSigpipe;  // a child that stops reading gives EPIPE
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

    pollfd fds[7];
    int n = 0;
    int iIn = -1, iOut = -1, iErr = -1, iExit = -1, iCancel = -1, iIntr = -1, iWake = -1;
    auto add = [&](int& index, int fd, short events) {
      index = n;
      fds[n++] = {fd, events, 0};
    };
    if (in_) add(iIn, in_.get(), POLLOUT);
    if (out_) add(iOut, out_.get(), POLLIN);
    if (err_) add(iErr, err_.get(), POLLIN);
    if (!reaped_ && exitWatch_) add(iExit, exitWatch_.get(), POLLIN);
    if (cancelFd >= 0 && !killed_ && !reaped_) add(iCancel, cancelFd, POLLIN);
    if (gInterruptPipe[0] >= 0 && !killed_) add(iIntr, gInterruptPipe[0], POLLIN);
    if (gWakePipe[0] >= 0 && !reaped_) add(iWake, gWakePipe[0], POLLIN);

    // Timeout: the stream deadline after exit, the cancellation deadline,
    // and a short tick while the child's exit cannot be watched directly.
    auto now = Clock::now();
    std::optional<Clock::time_point> wake;
    auto earliest = [&](Clock::time_point t) {
      if (!wake || t < *wake) wake = t;
    };
    if (reaped_ && streamDeadline_) earliest(*streamDeadline_);
    if (!reaped_ && !killed_ && cancelDeadline) earliest(*cancelDeadline);
    if (!reaped_ && !exitWatch_) earliest(now + std::chrono::milliseconds(20));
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

    bool woken = false;
    if (iWake >= 0 && fds[iWake].revents != 0) {
      char buf[64];
      while (::read(gWakePipe[0], buf, sizeof buf) > 0) {
      }
      woken = true;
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
    // Continued before anything else: fg or bg decides where the terminal
    // is before a stop or the end is handled.
    noteContinued();
    if (!reaped_ && (iExit < 0 || fds[iExit].revents != 0 || killed_ || woken)) tryReap(false);
  }
}

void ChildRun::reap(ProcessResult& res) {
  tryReap(true);
  noteContinued();  // a bg just now leaves the terminal with the shell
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

void forceNoPidfd(bool on) { gNoExitWatch.store(on); }

void setSpawnedHookForTest(std::function<void(pid_t)> hook) { gSpawnedHook = std::move(hook); }

ProcessResult runProcess(const ProcessOptions& opts) {
  ProcessResult res;
  ActiveChild active;  // before any check, so a signal from here on is ours
  installJobSignals();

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
