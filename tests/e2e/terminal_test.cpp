// The sibling on an interactive terminal: it may ask there (a login
// refresh), and Ctrl-C or Ctrl-\ then reach it alone. zururirodo runs on a
// pseudo-terminal as a shell runs a command: in the foreground, or as a
// background job.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"

namespace {

using Strings = std::vector<std::string>;
using ::testing::HasSubstr;

// The job left the terminal's foreground with someone else.
constexpr int kTerminalNotReturned = 99;

struct TerminalRun {
  int exitCode = -1;  // -1: ended by a signal or stopped for good
  bool timedOut = false;
  std::string screen;  // what the terminal showed, line feeds without CR
};

// How zururirodo runs on the terminal.
enum class Job {
  // Exec'd as the session's first process, as `exec zururirodo ...` would.
  Leader,
  // A job of a shell-like parent that gives it the terminal and waits for
  // it with job control, as `zururirodo ...` at a prompt: on every stop the
  // parent takes the terminal back, prints "[stopped SIGTSTP]" (with ",
  // terminal kept by another group" when neither it nor the job had it),
  // then does the next of its actions, "fg" or "bg", and prints "[fg]" or
  // "[bg]". After the job ends the terminal must be the job's or the
  // parent's.
  Foreground,
  // A group of its own without the terminal, as `zururirodo ... &`, with the
  // same parent; the terminal must stay the parent's.
  Background,
};

// Keys typed once the screen shows a text (after the previous step's).
struct Step {
  std::string waitFor;
  std::string keys;
};

const char* stopName(int sig) {
  switch (sig) {
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    case SIGSTOP: return "SIGSTOP";
    default: return "signal";
  }
}

void say(const char* text) { [[maybe_unused]] auto n = ::write(1, text, std::strlen(text)); }

// The shell-like parent of Job::Foreground and Job::Background, in the
// terminal's first process. Every terminal signal but the job's own is
// ignored here, as an interactive shell does.
[[noreturn]] void runAsShell(char** argp, char** envp, bool background, const Strings& actions) {
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    if (!background) ::tcsetpgrp(0, ::getpid());
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_DFL);
    ::execve(argp[0], argp, envp);
    ::_exit(127);
  }
  ::setpgid(job, job);
  if (!background) ::tcsetpgrp(0, job);
  std::size_t next = 0;
  bool jobHadTerminal = !background;
  for (;;) {
    int st = 0;
    if (::waitpid(job, &st, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      ::_exit(97);
    }
    const pid_t holder = ::tcgetpgrp(0);
    const bool returned = holder == ::getpgrp() || (jobHadTerminal && holder == job);
    if (!WIFSTOPPED(st)) {
      if (!returned) ::_exit(kTerminalNotReturned);
      ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    ::tcsetpgrp(0, ::getpgrp());
    say("[stopped ");
    say(stopName(WSTOPSIG(st)));
    say(returned ? "]\n" : ", terminal kept by another group]\n");
    if (next == actions.size()) {
      ::kill(-job, SIGKILL);
      ::_exit(98);
    }
    const bool fg = actions[next++] == "fg";
    if (fg) ::tcsetpgrp(0, job);
    jobHadTerminal = jobHadTerminal || fg;
    ::kill(-job, SIGCONT);
    // Only now, so keys typed on seeing it reach the job (SIGTTOU ignored
    // lets us write from the background).
    say(fg ? "[fg]\n" : "[bg]\n");
  }
}

// Runs zururirodo args on a new pseudo-terminal that is its standard input,
// output and error. In the foreground TOSTOP is set, so that printing while
// another group holds the terminal would stop it. The steps' keys are typed
// in order.
TerminalRun runOnTerminal(const Strings& env, const Strings& args, Job job,
                          const std::vector<Step>& steps, const Strings& actions = {}) {
  Strings argv = {zrtest::zururirodoPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp, envp;
  Strings envCopy = env;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);

  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    if (job != Job::Background) {
      termios t{};
      ::tcgetattr(0, &t);
      t.c_lflag |= TOSTOP;
      ::tcsetattr(0, TCSANOW, &t);
    }
    if (job == Job::Leader) {
      ::execve(argp[0], argp.data(), envp.data());
      ::_exit(127);
    }
    runAsShell(argp.data(), envp.data(), job == Job::Background, actions);
  }

  TerminalRun run;
  std::size_t step = 0;
  std::size_t seen = 0;  // the screen is searched from here
  int status = 0;
  bool exited = false;
  // Only a safety net: a stopped sibling would otherwise hang the suite.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    bool closed = false;
    if (ready > 0) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        for (const char ch : std::string_view(buf, static_cast<std::size_t>(n))) {
          if (ch != '\r') run.screen.push_back(ch);
        }
      } else if (n == 0 || errno != EINTR) {
        closed = true;  // EIO: no process has the terminal open any more
      }
    }
    if (step < steps.size()) {
      if (const auto at = run.screen.find(steps[step].waitFor, seen); at != std::string::npos) {
        const std::string& keys = steps[step].keys;
        if (::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size())) {
          seen = at + steps[step].waitFor.size();
          ++step;
        }
      }
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (exited && (closed || ready == 0)) break;
    if (std::chrono::steady_clock::now() > giveUp) {
      run.timedOut = true;
      const pid_t foreground = ::tcgetpgrp(master);
      if (foreground > 0) ::kill(-foreground, SIGKILL);
      ::kill(-pid, SIGKILL);
      if (!exited) ::waitpid(pid, &status, 0);
      exited = true;
      break;
    }
  }
  ::close(master);
  if (exited && WIFEXITED(status) && !run.timedOut) run.exitCode = WEXITSTATUS(status);
  return run;
}

class Terminal : public ::testing::Test {
 protected:
  zrtest::TempDir tmp_;
  // A sibling that runs body for every request.
  Strings envFor(const std::string& body) const {
    const std::string sibling = tmp_.write("vuzozir", "#!/bin/sh\nulimit -c 0\n" + body);
    ::chmod(sibling.c_str(), 0755);
    return zrtest::runEnvironment({.env = {"VUZOZIR_PATH=" + sibling}});
  }
};

TEST_F(Terminal, TheSiblingHoldsTheTerminalForItsRunAndWeTakeItBack) {
  const std::string ask = "printf '验证码: ' >/dev/tty\nread code </dev/tty\n";
  // pgrp and the terminal's foreground group, fields 5 and 8 of stat.
  const std::string whereAmI =
      "set -- $(cut -d' ' -f5,8 /proc/$$/stat)\n"
      "if [ \"$1\" = \"$2\" ]; then echo '{\"foreground\":true}'; else echo '{\"foreground\":false}'; fi\n";
  struct Case {
    const char* name;
    std::string sibling;
    bool background;
    std::string keys;  // typed at the sibling's prompt
    int exitCode;
    std::string shown;
  };
  const Case cases[] = {
      {"a prompt answered", ask + "echo \"{\\\"code\\\":\\\"$code\\\"}\"\n", false, "123\n", 0,
       "{\"code\":\"123\"}\n"},
      {"a prompt answered, then a failure", ask + "echo \"验证码 $code 无效\" >&2\nexit 3\n", false,
       "42\n", 1, "Error: CLI fetch 失败 (GET /api/x): 验证码 42 无效\n"},
      {"Ctrl-C at the prompt", ask + "echo late\n", false, "\x03", 1,
       "Error: CLI fetch 失败 (GET /api/x): interrupted by signal SIGINT\n"},
      {"Ctrl-\\ at the prompt", ask + "echo late\n", false, "\x1c", 1,
       "Error: CLI fetch 失败 (GET /api/x): interrupted by signal SIGQUIT\n"},
      {"in the foreground", whereAmI, false, "", 0, "{\"foreground\":true}\n"},
      {"as a background job", whereAmI, true, "", 0, "{\"foreground\":false}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps;
    if (!c.keys.empty()) steps.push_back({"验证码: ", c.keys});
    TerminalRun r = runOnTerminal(envFor(c.sibling), {"fetch", "GET", "/api/x"},
                                  c.background ? Job::Background : Job::Leader, steps);
    EXPECT_FALSE(r.timedOut) << r.screen;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen;
    EXPECT_THAT(r.screen, HasSubstr(c.shown));
    EXPECT_THAT(r.screen, ::testing::Not(HasSubstr("late")));
  }
}

// Job control while the sibling runs, as a shell sees it: Ctrl-Z stops the
// sibling and us, and the shell gets the terminal back; fg gives the
// sibling the terminal again where it was waiting, bg lets it go on without
// it (reading there stops it again, and us with it). Ctrl-C still reaches
// it afterwards.
TEST_F(Terminal, JobControlWhileTheSiblingRuns) {
  const std::string sibling = "printf '验证码: ' >/dev/tty\nread code </dev/tty\n"
                              "echo \"{\\\"code\\\":\\\"$code\\\"}\"\n";
  struct Case {
    const char* name;
    Job job;
    Strings actions;  // the shell's, one per stop
    std::vector<Step> steps;
    int exitCode;
    Strings shown;  // in this order
  };
  const Case cases[] = {
      {"Ctrl-Z, fg", Job::Foreground, {"fg"}, {{"验证码: ", "\x1a"}, {"[fg]\n", "123\n"}}, 0,
       {"[stopped SIGTSTP]\n[fg]\n", "{\"code\":\"123\"}\n"}},
      {"Ctrl-Z, bg, fg",
       Job::Foreground,
       {"bg", "fg"},
       {{"验证码: ", "\x1a"}, {"[stopped SIGTTIN]\n[fg]\n", "77\n"}},
       0,
       {"[stopped SIGTSTP]\n[bg]\n[stopped SIGTTIN]\n[fg]\n", "{\"code\":\"77\"}\n"}},
      {"Ctrl-Z, fg, Ctrl-C",
       Job::Foreground,
       {"fg"},
       {{"验证码: ", "\x1a"}, {"[fg]\n", "\x03"}},
       1,
       {"[stopped SIGTSTP]\n[fg]\n",
        "Error: CLI fetch 失败 (GET /api/x): interrupted by signal SIGINT\n"}},
      {"a background job asks, fg", Job::Background, {"fg"}, {{"[fg]\n", "5\n"}}, 0,
       {"验证码: [stopped SIGTTIN]\n[fg]\n", "{\"code\":\"5\"}\n"}},
      // The terminal's first process cannot stop (its group is orphaned):
      // Ctrl-Z then does nothing, and the sibling goes on.
      {"Ctrl-Z where we cannot stop", Job::Leader, {}, {{"验证码: ", "\x1a" "9\n"}}, 0,
       {"{\"code\":\"9\"}\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun r =
        runOnTerminal(envFor(sibling), {"fetch", "GET", "/api/x"}, c.job, c.steps, c.actions);
    EXPECT_FALSE(r.timedOut) << r.screen;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen;
    std::size_t at = 0;
    for (const std::string& text : c.shown) {
      const std::size_t found = r.screen.find(text, at);
      EXPECT_NE(found, std::string::npos) << text << " in\n" << r.screen;
      if (found != std::string::npos) at = found + text.size();
    }
  }
}

}  // namespace

namespace {

// Progress and hints of template normalize are for a person: they appear on
// a terminal's standard error and nowhere else.
class NormalizeOnTerminal : public ::testing::Test {
 protected:
  zrtest::TempDir tmp_;
  Strings env(const Strings& extra = {}) const {
    Strings e = {"ZURURIRODO_PROGRESS_DELAY_MS=0"};
    e.insert(e.end(), extra.begin(), extra.end());
    return zrtest::runEnvironment({.env = e});
  }
  std::string metrics() const {
    return tmp_.write("m.csv",
                      "指标类型,名称,业务口径,指标主题ID,指标目录ID,数据集ID,来源字段,聚合方式,适用维度,"
                      "责任人\n原子指标,销售额,统计销售额,p1,d1,ds1,amount,SUM,日期,张三\n"
                      "原子指标,订单数,统计订单数,p1,d1,ds1,order_id,CNT,日期,张三\n");
  }
  std::string noHeader() const { return tmp_.write("h.csv", "负责人,口径\n张三,统计\n"); }
};

constexpr const char* kOffline[] = {"--skip-biz-attrs", "--skip-id-resolve"};

TEST_F(NormalizeOnTerminal, ProgressIsDrawnInPlaceAndClearedBeforeTheResult) {
  const std::string in = metrics();
  TerminalRun run = runOnTerminal(env(), {"template", "normalize", in, kOffline[0], kOffline[1]},
                                  Job::Leader, {});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.screen;
  // Each line starts over where the last began ("\r" is taken out of the
  // screen, "\x1b[K" erases the rest of the line).
  EXPECT_THAT(run.screen, HasSubstr("\x1b[K正在读取 m.csv…"));
  EXPECT_THAT(run.screen, HasSubstr("\x1b[K正在标准化 3/3 行"));
  EXPECT_THAT(run.screen, HasSubstr("\x1b[K正在写入标准模板…"));
  // Cleared before the result is printed: nothing of it stays on screen.
  const auto json = run.screen.find("{\n");
  ASSERT_NE(json, std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.rfind("\x1b[K", json), json - 3) << run.screen;
  EXPECT_EQ(run.screen.find("\x1b[K", json), std::string::npos);
  EXPECT_EQ(run.screen.find("正在", json), std::string::npos);
}

TEST_F(NormalizeOnTerminal, HintsFollowTheErrorLine) {
  const std::string missing = tmp_.file("no-such-vuzozir");
  struct Case {
    const char* name;
    Strings args;
    Strings extraEnv;
    std::string error;
    std::string hint;
  };
  const Case cases[] = {
      {"no header row", {"template", "normalize", noHeader(), kOffline[0], kOffline[1]}, {},
       "Error: 未识别到可处理的数据行\n",
       "提示：最接近表头的是 \"CSV\" 第 1 行，其中 \"负责人\"、\"口径\" 不是模板列名；"
       "可运行 zururirodo template schema 查看模板列名\n"},
      {"no header row, names looked up", {"template", "normalize", noHeader(), kOffline[0]}, {},
       "Error: 未识别到表头行\n",
       "提示：最接近表头的是 \"CSV\" 第 1 行，其中 \"负责人\"、\"口径\" 不是模板列名；"
       "可运行 zururirodo template schema 查看模板列名\n"},
      {"no sibling", {"template", "normalize", metrics()},
       {"VUZOZIR_PATH=" + missing, "PATH=/nonexistent"}, "Error: 初始化 CLI 客户端失败: ",
       "提示：没有 vuzozir 时，可加 --skip-biz-attrs --skip-id-resolve 离线标准化\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun run = runOnTerminal(env(c.extraEnv), c.args, Job::Leader, {});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    const auto at = run.screen.find(c.error);
    ASSERT_NE(at, std::string::npos) << run.screen;
    // The hint is the one line right after the error line, and the last.
    const auto nl = run.screen.find('\n', at);
    EXPECT_EQ(run.screen.substr(nl + 1), c.hint) << run.screen;

    // Through pipes (scripts, agents, tests that capture output): the error
    // line alone, as ever, and no progress.
    auto piped = zrtest::runProcess([&] {
      Strings argv = {zrtest::zururirodoPath()};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      return argv;
    }(), {.env = [&] {
      Strings e = {"ZURURIRODO_PROGRESS_DELAY_MS=0"};
      e.insert(e.end(), c.extraEnv.begin(), c.extraEnv.end());
      return e;
    }()});
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.err.rfind(c.error, 0), 0u) << piped.err;
    EXPECT_EQ(std::count(piped.err.begin(), piped.err.end(), '\n'), 1) << piped.err;
    EXPECT_EQ(piped.err.find("提示"), std::string::npos);
    EXPECT_EQ(piped.out, "");
  }
}

TEST_F(NormalizeOnTerminal, ThroughAPipeNothingButTheResult) {
  auto r = zrtest::runZururirodo({"template", "normalize", metrics(), kOffline[0], kOffline[1]},
                                 {.env = {"ZURURIRODO_PROGRESS_DELAY_MS=0"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("{\n", 0), 0u);
}

}  // namespace
