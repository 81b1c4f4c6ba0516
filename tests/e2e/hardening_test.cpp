// Hostile inputs and hostile siblings: unbounded input, output cut off by a
// grandchild, launcher-style siblings on cancellation, terminal control
// bytes in error lines, a sibling environment that shadows our settings,
// and platform answers that hold no record where one is written back.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "proc_util.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

const std::string kMetrics = "/api/metric-platform/metrics";

// Builds the shared limit message. For files, what ends with a blank after the path; for streams
// it is followed directly by the text.
std::string limitMessage(const std::string& what, const std::string& size) {
  return what + "超过 " + size + " 的读取上限（可通过环境变量 ZURURIRODO_MAX_READ_BYTES 调大）";
}

class Hardening : public ::testing::Test {
 protected:
  zrtest::FakeSibling fake;
  zrtest::TempDir tmp;

  // A sibling script; its path.
  std::string sibling(const std::string& name, const std::string& body) const {
    std::string path = tmp.write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  // Gives method, path and, when there is one, the body of each recorded call. at() throws if a
  // call has too few arguments, so a malformed call fails the test.
  std::vector<std::string> requests() const {
    Strings out;
    for (const auto& c : fake.invocations()) {
      std::string line = c.argv.at(1) + " " + c.argv.at(2);
      if (!c.stdinText.empty()) line += " " + c.stdinText;
      out.push_back(line);
    }
    return out;
  }
};

// Nothing that reads into memory may end in an abort: a clear error line and
// status 1. The first two run at the default limit, the rest at a smaller
// one of the user's, to keep the suite quick.
TEST_F(Hardening, UnboundedInputFailsWithAnErrorLine) {
  // yes prints without end, so these siblings stop just because the tool cuts them off. One floods
  // stdout and the other stderr, as both streams are collected in memory.
  const std::string endless = sibling("endless", "yes '{\"a\":1}'\n");
  const std::string endlessErr = sibling("endless-err", "yes 'Error: 还有' >&2\n");
  // The suffix M counts in units of 1024 * 1024, which is why the messages say 16 MiB.
  const std::string limit = "ZURURIRODO_MAX_READ_BYTES=16M";
  struct Case {
    std::string name;
    Strings args;
    zrtest::RunOptions opts;
    std::string error;
  };
  const std::string fetchFailure = "Error: CLI fetch 失败 (GET /api/x): ";
  // Covers each way in: a file, standard input, and the sibling's two output streams. The prefix
  // in front of the limit text differs by command. When a child is the source, the message also
  // says that it was terminated.
  const Case cases[] = {
      {"fetch --file /dev/zero",
       {"fetch", "POST", "/api/x", "--file", "/dev/zero"},
       {},
       "Error: 读取文件失败: " + limitMessage("文件 /dev/zero ", "256 MiB")},
      {"sibling printing endlessly",
       {"fetch", "GET", "/api/x"},
       {.env = {"VUZOZIR_PATH=" + endless}},
       fetchFailure + limitMessage("子进程的标准输出", "256 MiB") + "，已终止子进程"},
      {"fetch --stdin < /dev/zero",
       {"fetch", "POST", "/api/x", "--stdin"},
       {.env = {limit}, .stdinFile = "/dev/zero"},
       "Error: 读取 stdin 失败: " + limitMessage("标准输入", "16 MiB")},
      {"create --file /dev/zero --dry-run",
       {"create", "--file", "/dev/zero", "--dry-run"},
       {.env = {limit}},
       "Error: 读取 JSON 文件失败: " + limitMessage("文件 /dev/zero ", "16 MiB")},
      {"create --stdin < /dev/zero",
       {"create", "--stdin"},
       {.env = {limit}, .stdinFile = "/dev/zero"},
       "Error: 从 stdin 读取 JSON 失败: " + limitMessage("标准输入", "16 MiB")},
      {"batch offline --file /dev/zero",
       {"batch", "offline", "--file", "/dev/zero"},
       {.env = {limit}},
       "Error: 读取批量指标文件失败: " + limitMessage("文件 /dev/zero ", "16 MiB")},
      {"sibling complaining endlessly",
       {"fetch", "GET", "/api/x"},
       {.env = {"VUZOZIR_PATH=" + endlessErr, limit}},
       fetchFailure + limitMessage("子进程的标准错误", "16 MiB") + "，已终止子进程"},
  };
  for (const Case& c : cases) {
    auto r = fake.run(c.args, c.opts);
    // Zero means that the process ended by itself. An abort or a kill for using too much memory
    // would show a signal number here.
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.error + "\n") << c.name;
  }
  // The reading cases stop before a sibling is started, and the endless siblings replace the fake,
  // so its log stays empty.
  EXPECT_TRUE(fake.invocations().empty());

  // A value that can't be read as a size is an error, not a reason to fall back to the default.
  auto r = fake.run({"fetch", "GET", "/api/x"}, {.env = {"ZURURIRODO_MAX_READ_BYTES=much"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: CLI fetch 失败 (GET /api/x): 环境变量 ZURURIRODO_MAX_READ_BYTES 的值无效: \"much\""
            "（应为正整数字节数，可带 K、M、G 后缀）\n");
}

// The last resort: an allocation that fails anyway (the limit raised past
// what the machine gives) is an error line too.
TEST_F(Hardening, AllocationFailureIsAnErrorLineNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves a very large range of addresses at start, so the tool could not even
  // begin under the limit set below.
  GTEST_SKIP() << "an address-space limit and ASan's shadow memory do not mix";
#else
  // ulimit -v counts in KiB, so 400000 is roughly 390 MiB, far below the 1000G read limit; memory
  // runs out first. exec replaces the shell with the tool, so the status and signal seen here are
  // the tool's own.
  auto r = zrtest::runProcess(
      {"/bin/sh", "-c",
       "ulimit -v 400000 && exec \"$0\" fetch POST /api/x --file /dev/zero",
       zrtest::zururirodoPath()},
      {.env = {"ZURURIRODO_MAX_READ_BYTES=1000G"}});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 内存不足，命令已中止\n");
#endif
}

TEST_F(Hardening, OutputCutOffByAGrandchildIsAFailure) {
  // The sibling prints part of its answer, exits 0 and leaves a process of
  // its own holding the pipes.
  const std::string pidFile = tmp.file("grandchild.pid");
  // The background sleep inherits the sibling's stdout and stderr, so the pipes stay open after
  // exit 0 and the reader sees no end of file. The printed JSON is also incomplete, which a
  // successful status must not hide.
  const std::string cut = sibling(
      "cut", "printf '{\"rows\":[1,2,'\nsleep 60 &\necho $! > " + pidFile + "\nexit 0\n");
  auto r = fake.run({"fetch", "GET", "/api/x"}, {.env = {"VUZOZIR_PATH=" + cut}});
  const pid_t grandchild = proctest::waitForPidFile(pidFile);
  // The process left behind has to be gone too, not just the sibling that started it.
  EXPECT_TRUE(proctest::allGone({grandchild}, 0));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The tool waits 2 seconds for the streams to close and then reports a failure; without such a
  // limit the command would last as long as the 60-second sleep.
  EXPECT_EQ(r.err,
            "Error: CLI fetch 失败 (GET /api/x): 子进程退出后输出流未关闭（已等待 2 秒），输出可能不完整\n");
}

// A launcher-style sibling (a script that starts the real program as its
// child, as npm shims do): a signal to zururirodo stops the real program as
// well, before it can finish a write the user cancelled.
TEST_F(Hardening, SignalStopsEveryProcessOfTheSibling) {
  // The pid is written to a temporary name and then moved. The rename makes real.pid appear with
  // its content complete, so a waiting reader can't see an empty file. The final echo stands for
  // the write that must not happen.
  const std::string real = tmp.write(
      "real.sh", "echo $$ > " + tmp.file("real.tmp") + " && mv " + tmp.file("real.tmp") + " " +
                     tmp.file("real.pid") + "\nsleep 60\necho written > " + tmp.file("late") +
                     "\n");
  // $PPID is the tool and $$ the launcher. The real program is started without exec, so it is a
  // separate child that a signal sent to the launcher alone would miss.
  const std::string launcher =
      sibling("vuzozir", "echo $PPID > " + tmp.file("parent.pid") + "\necho $$ > " +
                             tmp.file("launcher.pid") + "\n/bin/sh " + real + " \"$@\"\nexit $?\n");
  for (auto [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                           std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGQUIT, "SIGQUIT"}}) {
    // Removes the pid left by the previous round, so the thread waits for the new process.
    // parent.pid needs no removal: the launcher rewrites it before it starts the real program, so
    // it is current once real.pid appears.
    std::filesystem::remove(tmp.file("real.pid"));
    // The run below blocks until the tool ends, so the signal has to come from a second thread.
    std::thread signaller([&, sig = sig] {
      proctest::waitForPidFile(tmp.file("real.pid"));
      // The check for a positive pid matters: kill() with 0 or a negative number addresses process
      // groups, which could include the test itself.
      if (pid_t zr = proctest::waitForPidFile(tmp.file("parent.pid")); zr > 0) ::kill(zr, sig);
    });
    auto r = fake.run({"fetch", "POST", "/api/x", "--stdin"},
                      {.env = {"VUZOZIR_PATH=" + launcher}, .stdinData = "{}"});
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // program.
    signaller.join();
    EXPECT_EQ(r.exitCode, 1) << name;
    EXPECT_EQ(r.err, std::string("Error: CLI fetch 失败 (POST /api/x): interrupted by signal ") +
                         name + "\n");
    // The launcher's pid doubles as the process group id in the checks below, since the sibling is
    // expected to run in a group of its own.
    const pid_t group = proctest::waitForPidFile(tmp.file("launcher.pid"));
    const pid_t realPid = proctest::waitForPidFile(tmp.file("real.pid"));
    ASSERT_GT(group, 0) << name;
    EXPECT_TRUE(proctest::allGone({group, realPid}, group)) << name << ": left running";
    EXPECT_THAT(proctest::groupMembers(group), ::testing::IsEmpty()) << name;
    // This file would mean that the real program outlived the signal and finished its write.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("late"))) << name;
  }
}

TEST_F(Hardening, ControlBytesInErrorLinesAreShownEscaped) {
  // These sequences would set the terminal's title and clear its screen if they were printed raw.
  // They must appear as visible text such as \x1b, while the Chinese characters around them stay
  // as they are.
  fake.addRoute(nlohmann::json{{"path", "/api/title"},
                               {"stderr", "Error: \x1b]0;pwned\x07 失败\x1b[2J\n"},
                               {"exit", 1}});
  // Here the control characters arrive as JSON escapes and become real bytes only once the answer
  // is parsed, so the escaping has to be applied to the finished message. The NUL also shows that
  // the text isn't cut at a zero byte.
  fake.addRoute("POST", kMetrics + "/atomic-metrics",
                R"({"success":false,"error":{"message":"名称 \u001b[31m红\u0000 重复"}})");
  auto r = fake.run({"fetch", "GET", "/api/title"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: CLI fetch 失败 (GET /api/title): \\x1b]0;pwned\\x07 失败\\x1b[2J\n");

  r = fake.run({"create", "--stdin", "--confirm"},
               {.stdinData = R"({"name":"销售额","desc":"口径","publish":false})"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 新建指标失败: 名称 \\x1b[31m红\\x00 重复\n");
}

TEST_F(Hardening, EmptyStructuredErrorSettingDoesNotShadowOurs) {
  fake.addRoute(nlohmann::json{{"path", "/api/x"},
                               {"exit", 1},
                               {"apiError", {{"statusCode", 409}, {"message", "名称重复"}}}});
  // The user's environment already has the variable, with an empty value. The tool must replace
  // that entry, not add a second one behind it.
  auto r = fake.run({"fetch", "GET", "/api/x"}, {.env = {"VUZOZIR_STRUCTURED_ERROR="}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: CLI fetch 失败 (GET /api/x): API 409: message=名称重复\n");
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  int entries = 0;
  // Counts the raw entries, because a map keyed by name would hide a duplicate. Which of two
  // entries a program sees depends on how it searches its environment.
  for (const auto& e : calls[0].raw["envEntries"]) {
    if (e.get<std::string>().starts_with("VUZOZIR_STRUCTURED_ERROR=")) ++entries;
  }
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(calls[0].env["VUZOZIR_STRUCTURED_ERROR"], "1");
}

TEST_F(Hardening, AnswersWithoutARecordWriteNothing) {
  // The call succeeds but holds no lists of affected items. That must count as unknown, not as
  // unused, and the delete must stop.
  fake.addRoute("GET", kMetrics + "/m1/validate-delete-impact", R"({"success":true,"data":null})");
  fake.addRoute("GET", kMetrics + "/m1", R"({"success":true,"data":null})");
  // Any POST would succeed and be logged, so a write made in spite of the empty answers would show
  // in requests().
  fake.addRoute(nlohmann::json{{"method", "POST"}, {"path", "*"}, {"json", {{"success", true}}}});

  auto r = fake.run({"delete", "m1", "--confirm"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: 删除影响校验响应缺少 affectedMetrics 或 affectedCards 列表，无法确认指标未被下游指标或"
            "卡片使用，未执行删除\n");
  // The impact check is the one request made; the delete itself isn't sent.
  EXPECT_EQ(requests(), (Strings{"GET " + kMetrics + "/m1/validate-delete-impact"}));

  fake.clearLog();
  // An edit starts from the stored record. With null in its place, applying name=a would write
  // back a metric consisting of little else, so the command ends after the read.
  r = fake.run({"edit", "m1", "--set", "name=a"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: 获取指标详情失败: 指标不存在或响应为空\n");
  EXPECT_EQ(requests(), (Strings{"GET " + kMetrics + "/m1"}));
}

TEST_F(Hardening, BareSiblingNameInTheCurrentFolderIsExplained) {
  const std::string dir = tmp.file("work");
  std::filesystem::create_directories(dir);
  // Puts a usable sibling in the current folder. The name does exist there, so the failure must
  // come from the lookup rule, not from a missing file.
  std::filesystem::copy_file(zrtest::fakeSiblingPath(), dir + "/vuzozir");
  // A bare name is searched for in PATH alone, and PATH here leaves out the working folder. The
  // message points to "./vuzozir" because a name with a slash is taken as a path.
  auto r = fake.run({"fetch", "GET", "/api/x"},
                    {.env = {"VUZOZIR_PATH=vuzozir", "PATH=/usr/bin:/bin"}, .cwd = dir});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: 初始化 CLI 客户端失败: VUZOZIR_PATH=\"vuzozir\" 在 PATH 中找不到；当前目录中的同名文件"
            "不会被使用（以免运行放在当前目录中的程序），请改用 \"./vuzozir\" 或绝对路径\n");
  EXPECT_TRUE(fake.invocations().empty());
}

}  // namespace
