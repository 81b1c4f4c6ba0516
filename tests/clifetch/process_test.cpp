// Requests through real child processes: the fake sibling for arguments,
// environment and answers; small shell scripts for the awkward children
// (huge output, grandchildren holding the pipes, children that never read).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clifetch/clifetch.h"
#include "clifetch/internal.h"
#include "clifetch/test_util.h"
#include "proc_util.h"

namespace zururirodo::clifetch {
namespace {

using cftest::ScopedEnv;
using cftest::TempDir;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A client over the fake sibling with a route file and an invocation log.
class FakeSiblingTest : public ::testing::Test {
 protected:
  // The order of these members matters: the paths are built from tmp and the environment entries
  // from the paths, and members are initialised from top to bottom and destroyed in reverse.
  TempDir tmp;
  std::string routes = tmp / "routes.json";
  std::string log = tmp / "log.jsonl";
  ScopedEnv routesEnv{"FAKE_VUZOZIR_ROUTES", routes};
  ScopedEnv logEnv{"FAKE_VUZOZIR_LOG", log};
  // No value is given for this and the next variable, so that a setting in the shell that runs the
  // tests does not change the outcome.
  ScopedEnv structured{"VUZOZIR_STRUCTURED_ERROR", std::nullopt};
  ScopedEnv noBatch{"FAKE_VUZOZIR_NO_BATCH", std::nullopt};
  Client client = fakeClient({});

  // Builds the client directly, without looking for a program, and applies each option by calling
  // it on the client. It is static and uses no fixture state, so it can serve as the initialiser
  // of client above.
  static Client fakeClient(std::vector<Option> options) {
    Client c(cftest::kFakeVuzozir, "vuzozir");
    for (auto& o : options) o(c);
    return c;
  }
  // Replaces the whole table, so a test has to list all the routes it needs in one call, before
  // its first request.
  void setRoutes(const json& table) { tmp.write("routes.json", table.dump()); }
  // Reads the log afresh each time: one JSON object per line, in the order of the invocations.
  std::vector<json> calls() const {
    std::vector<json> out;
    std::istringstream in(cftest::readFile(log));
    for (std::string line; std::getline(in, line);) {
      // An empty line is skipped because json::parse throws on empty input.
      if (!line.empty()) out.push_back(json::parse(line));
    }
    return out;
  }
};

TEST_F(FakeSiblingTest, GetWithoutBodySendsNoStdinFlag) {
  // In these nested braces nlohmann::json turns a list made up of pairs that start with a string
  // into an object, and other lists into arrays. A missing or extra brace therefore changes the
  // shape without a compile error.
  setRoutes({{"routes",
              {{{"method", "GET"}, {"path", "/api/metric-platform/projects?x=1"},
                {"stdout", "{\"data\":[]}\n\n"}}}}});
  auto got = client.Do("GET", "/api/metric-platform/projects?x=1", "");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The fake prints two newlines after the JSON and both are removed from the answer.
  EXPECT_EQ(*got, "{\"data\":[]}");
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  // The query string stays part of the one path argument, and an empty body means that no --stdin
  // is passed.
  EXPECT_EQ(c[0]["argv"], json({"fetch", "GET", "/api/metric-platform/projects?x=1"}));
  EXPECT_EQ(c[0]["stdin"], "");
}

TEST_F(FakeSiblingTest, BodyGoesToStdinAndHeadersAreSorted) {
  setRoutes({{"routes", {{{"method", "POST"}, {"path", "/p"}, {"echoStdin", true}}}}});
  // The client sets b=client and z=9 and the request sets b=2 and a=1. The request's value wins
  // for b, and the merged set is sorted by name: a=1, b=2, z=9.
  Client c = fakeClient({WithHeaders({{"b", "client"}, {"z", "9"}})});
  auto got = c.DoWithHeaders("POST", "/p", " ", {{"b", "2"}, {"a", "1"}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // A single blank is a body, since only an empty string counts as none. It also comes back
  // unchanged, so trimming the answer does not touch spaces.
  EXPECT_EQ(*got, " ");
  auto log = calls();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["argv"], json({"fetch", "POST", "/p", "--stdin", "--header", "a=1", "--header",
                                  "b=2", "--header", "z=9"}));
  EXPECT_EQ(log[0]["stdin"], " ");
}

TEST_F(FakeSiblingTest, ChildEnvironment) {
  // Both variables are set in the parent with other values than the child should get, so the test
  // covers replacing and not just adding.
  ScopedEnv stats("VUZOZIR_USAGE_STATS", "1");
  ScopedEnv cmd("NORVANE_REQUEST_COMMAND", "parent-value");
  setRoutes({{"routes", {{{"path", "*"}, {"stdout", "ok"}}}}});
  Client c = fakeClient({WithRequestMetadata("zururirodo", "business-dict.list")});
  ASSERT_TRUE(c.Do("GET", "/x", "").has_value());
  auto log = calls();
  ASSERT_EQ(log.size(), 1u);
  const json& env = log[0]["env"];
  EXPECT_EQ(env["VUZOZIR_USAGE_STATS"], "0");
  EXPECT_EQ(env["VUZOZIR_STRUCTURED_ERROR"], "1");
  EXPECT_EQ(env["NORVANE_REQUEST_CLIENT"], "zururirodo");
  // The version was not supplied, but the child still gets the variable, with an empty value.
  EXPECT_EQ(env["NORVANE_REQUEST_CLIENT_VERSION"], "");
  EXPECT_EQ(env["NORVANE_REQUEST_COMMAND"], "business-dict.list");
  int commandEntries = 0;
  // The raw entries are counted because a lookup by name shows one value even when the environment
  // block holds the name twice, and which one a program then reads is not certain.
  for (const auto& e : log[0]["envEntries"]) {
    if (e.get<std::string>().starts_with("NORVANE_REQUEST_COMMAND=")) ++commandEntries;
    EXPECT_NE(e, "VUZOZIR_USAGE_STATS=1");
  }
  EXPECT_EQ(commandEntries, 1);
}

TEST_F(FakeSiblingTest, FailureWithStderrAndUsageDump) {
  setRoutes({{"routes",
              {{{"method", "POST"}, {"path", "/p"}, {"stderr", "Error: 名称重复\n"}, {"usage", true},
                {"exit", 1}}}}});
  auto got = client.Do("POST", "/p", "{}");
  ASSERT_FALSE(got.has_value());
  // The "Error: " prefix and the usage text that the fake prints are both left out of the message.
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (POST /p): 名称重复");
  // The child gave only plain text here, so there is no structured error to find.
  EXPECT_EQ(got.error().find<APIError>(), nullptr);
}

TEST_F(FakeSiblingTest, StructuredErrorLine) {
  json api = {{"statusCode", 400}, {"status", "400 Bad Request"}, {"businessStatus", 1001},
              {"message", "名称重复"}, {"method", "POST"}, {"path", "/api/x"},
              {"details", {{"field", "name"}}}, {"source", "platform"}};
  // The first route gives nothing but the structured error, the second a plain line as well, so
  // the two show where the message text comes from.
  setRoutes({{"routes",
              {{{"path", "/api/x"}, {"apiError", api}, {"exit", 1}},
               {{"path", "/api/y"}, {"apiError", api}, {"stderr", "Error: 名称重复\n"}, {"exit", 1}}}}});
  auto got = client.Do("POST", "/api/x", "{}");
  ASSERT_FALSE(got.has_value());
  // Without a plain line the text is put together from the fields of the structured error. The
  // first method and path are those of the request, the second pair comes from the error itself.
  EXPECT_EQ(got.error().message(),
            "CLI fetch 失败 (POST /api/x): API 400 Bad Request (POST /api/x): businessStatus=1001, "
            "message=名称重复");
  const APIError* e = got.error().find<APIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->BusinessStatus, 1001);
  // Details is kept as compact JSON text and not as a parsed value.
  EXPECT_EQ(e->Details, "{\"field\":\"name\"}");
  EXPECT_EQ(e->Source, "platform");

  got = client.Do("POST", "/api/y", "{}");
  ASSERT_FALSE(got.has_value());
  // When there is a plain line it supplies the text, but the structured error stays attached for
  // callers that need its fields.
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (POST /api/y): 名称重复");
  ASSERT_NE(got.error().find<APIError>(), nullptr);

  // The user asked the sibling not to print it: only the plain text counts.
  ScopedEnv off("VUZOZIR_STRUCTURED_ERROR", "0");
  got = client.Do("POST", "/api/x", "{}");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (POST /api/x): exit status 1");
}

TEST_F(FakeSiblingTest, SequenceAnswersAdvance) {
  setRoutes({{"routes",
              {{{"path", "/s"},
                {"sequence", {{{"stdout", "one"}}, {{"stdout", "two"}}}}}}}});
  // value_or turns a failed request into "?", so it shows up as a plain mismatch.
  EXPECT_EQ(client.Do("GET", "/s", "").value_or("?"), "one");
  EXPECT_EQ(client.Do("GET", "/s", "").value_or("?"), "two");
  // Once the sequence is used up, its last answer is repeated.
  EXPECT_EQ(client.Do("GET", "/s", "").value_or("?"), "two");
}

TEST_F(FakeSiblingTest, DownloadAndMultipart) {
  setRoutes({{"routes",
              {{{"path", "/file"}, {"stdout", "file-content\n"}},
               {{"path", "/upload"}, {"stdout", "{\"ok\":true}\n"}},
               {{"path", "/bad"}, {"stderr", "Error: nope\n"}, {"exit", 2}}}}});
  std::string out = tmp / "out.bin";
  ASSERT_TRUE(client.DoDownload("GET", "/file", "", out).has_value());
  // A download is stored byte for byte: the final newline that Do would remove is still there.
  EXPECT_EQ(cftest::readFile(out), "file-content\n");

  auto st = client.DoDownload("GET", "/bad", "", out);
  ASSERT_FALSE(st.has_value());
  // With a message on stderr the exit code 2 is not mentioned. The word download, and upload
  // below, tells which kind of request failed.
  EXPECT_EQ(st.error().message(), "CLI fetch download 失败 (GET /bad): nope");

  // The test does not create this file: the client hands over the path as an argument and leaves
  // the reading to the sibling.
  auto up = client.DoMultipart("POST", "/upload", {{"file", "/tmp/a.xlsx"}}, {{"kind", "x"}});
  ASSERT_TRUE(up.has_value()) << up.error().message();
  EXPECT_EQ(*up, "{\"ok\":true}");
  up = client.DoMultipart("POST", "/bad", {}, {});
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().message(), "CLI fetch upload 失败 (POST /bad): nope");

  auto log = calls();
  // Failed invocations are logged too, so index 1 is the failed download and index 2 the first
  // upload.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["argv"], json({"fetch", "GET", "/file", "--output", out}));
  EXPECT_EQ(log[2]["argv"], json({"fetch", "POST", "/upload", "--upload", "file=/tmp/a.xlsx",
                                  "--field", "kind=x"}));
}

// ---- awkward children ---------------------------------------------------------

class ScriptBase : public ::testing::Test {
 protected:
  TempDir tmp;
  // The file name is fixed, so a second call in the same test writes to the script an earlier
  // client points to. A test that needs two scripts at the same time has to give one of them
  // another name.
  Client script(const std::string& body) { return Client(tmp.script("sibling", body)); }

  // A launcher in the manner of npm shims: it runs the real program as its
  // child and waits for it. Both note their pids (launcher.pid, real.pid);
  // realBody runs in the real program after that.
  Client launcher(const std::string& realBody) {
    // The pid goes into real.tmp first and is then renamed, so a reader of real.pid finds either
    // no file or a complete number, never a half-written one.
    tmp.script("real.sh", "echo $$ > " + tmp / "real.tmp" + " && mv " + tmp / "real.tmp" + " " +
                              tmp / "real.pid" + "\n" + realBody);
    // The literal after launcher.pid carries a line end and the start of the next command, so this
    // builds separate shell lines. The program is started without exec to keep the launcher alive
    // as its parent, and exit $? passes the status on. launcher.pid is written before the real
    // program starts, so it is there once real.pid is.
    return Client(tmp.script("launcher", "echo $$ > " + tmp / "launcher.pid\n/bin/sh " +
                                             tmp / "real.sh" + " \"$@\"\nexit $?\n"));
  }
  pid_t launcherPid() { return proctest::waitForPidFile(tmp / "launcher.pid"); }
  // Also serves as a signal to threads that cancel or interrupt: when this returns a pid, the
  // launcher and its child are both running.
  pid_t realPid() { return proctest::waitForPidFile(tmp / "real.pid"); }
};

// Started under nohup, the sibling must stay immune to SIGHUP as well; a
// SIGPIPE we ignore goes back to its default in the child.
TEST_F(ScriptBase, SignalsIgnoredOnPurposeStayIgnoredButSigpipeIsReset) {
  struct sigaction ignore {}, oldHup {}, oldPipe {};
  // Ignored signals stay ignored across exec, which is why the parent's setting can be seen from
  // inside the child.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &oldHup), 0);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  // $$ is the shell's own pid, so sed reads the shell's mask of ignored signals, a hexadecimal
  // number, from /proc. This makes the test specific to Linux.
  auto got = script("sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status\n").Do("GET", "/x", "");
  ::sigaction(SIGHUP, &oldHup, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  // Checked only after both signals are restored, because a failed ASSERT leaves the function at
  // once and the rest of the test process would go on ignoring them.
  ASSERT_TRUE(got.has_value()) << got.error().message();
  const unsigned long long ignored = std::stoull(*got, nullptr, 16);
  // Signal n is bit n-1 of the mask: SIGHUP is 1 and uses 0x1, SIGPIPE is 13 on common Linux
  // systems and uses 0x1000.
  EXPECT_NE(ignored & (1ULL << (SIGHUP - 1)), 0u) << *got;
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << *got;
}

// Every child test runs twice: exits watched through a pidfd, and by
// polling as on systems without one.
class ScriptTest : public ScriptBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { detail::forceNoPidfd(GetParam()); }
  // The switch applies to the whole process, so it is turned off again for the tests that do not
  // take the parameter.
  void TearDown() override { detail::forceNoPidfd(false); }
};

INSTANTIATE_TEST_SUITE_P(Watch, ScriptTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // These become the last part of the test name, so a failure tells which
                           // way of watching was in use.
                           return info.param ? "NoPidfd" : "Pidfd";
                         });

TEST_P(ScriptTest, ExitStatusWithoutOutput) {
  auto got = script("exit 3\n").Do("GET", "/x", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (GET /x): exit status 3");

  // Stderr holding only blanks counts as empty, so the message falls back to the exit status.
  got = script("echo '   ' >&2; exit 4\n").Do("GET", "/x", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (GET /x): exit status 4");

  // A child ended by a signal has no exit code, so the message names the signal.
  got = script("kill -9 $$\n").Do("GET", "/x", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (GET /x): signal: killed");
}

TEST_P(ScriptTest, FailureKeepsStdoutOutOfTheMessage) {
  auto got = script("echo partial; echo 'Error: 失败了' >&2; exit 1\n").Do("GET", "/x", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (GET /x): 失败了");
}

TEST_P(ScriptTest, SuccessWithoutOutputIsAnEmptyResponse) {
  // Stderr matters only when the child fails: with exit status 0 the warning neither fails the
  // request nor gets into the answer.
  auto got = script("echo 'warning only' >&2\nexit 0\n").Do("GET", "/x", "");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "");
}

TEST_P(ScriptTest, HundredMegabytesOfOutput) {
  // 104857600 is 100 times 1024 times 1024, far more than a pipe holds, so the output has to be
  // read while the child is still running. The two extra newlines are removed, which is why the
  // size matches exactly.
  auto got = script("head -c 104857600 /dev/zero | tr '\\0' 'a'\necho\necho\n").Do("GET", "/x", "");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->size(), 104857600u);
  EXPECT_EQ(got->find_first_not_of('a'), std::string::npos);
}

TEST_P(ScriptTest, LargeBodyEchoedWhileBeingWritten) {
  std::string body;
  body.reserve(8u << 20);
  // The numbered lines make every part of the 8 MiB body different, so a lost, repeated or swapped
  // block breaks the comparison.
  for (int i = 0; body.size() < (8u << 20); ++i) body += "{\"row\":" + std::to_string(i) + "}\n";
  // The body must not end in a newline, because trailing newlines are removed from the answer and
  // the echo would then differ.
  body += "end";
  // The child writes as much as it reads: neither side may wait for the other.
  auto got = script("cat; cat /dev/null >&2\n").Do("POST", "/x", body);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, body);

  // Stderr floods too.
  got = script("tee /dev/stderr\n").Do("POST", "/x", body);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->size(), body.size());
}

TEST_P(ScriptTest, ChildThatNeverReadsItsInput) {
  // The write meets a closed pipe: no SIGPIPE may end the test process.
  std::string body(6u << 20, 'x');
  // Input that was not read is no error as long as the child exits with 0.
  auto got = script("echo done\nexit 0\n").Do("POST", "/x", body);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "done");

  // The child's own message has to be reported here, and not the broken pipe met while writing.
  got = script("echo 'Error: rejected' >&2\nexit 1\n").Do("POST", "/x", body);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (POST /x): rejected");
}

TEST_P(ScriptTest, GrandchildHoldingTheStreamsOpen) {
  // The grandchild keeps stdout and stderr open long after the child exits:
  // the request ends once the bounded wait is over, and fails, since what
  // was collected may be cut off. The grandchild is stopped with it.
  std::string pidFile = tmp / "grandchild.pid";
  auto start = std::chrono::steady_clock::now();
  auto got = script("sleep 60 &\necho $! > " + pidFile + "\necho response\nexit 0\n")
                 .Do("GET", "/x", "");
  auto took = std::chrono::steady_clock::now() - start;
  const pid_t grandchild = std::atoi(cftest::readFile(pidFile).c_str());
  // Whether the grandchild is gone is recorded, and a survivor killed, before the first ASSERT,
  // since a failed ASSERT would leave the test and the sleep running.
  const bool gone = proctest::allGone({grandchild}, 0);
  // atoi gives 0 when the pid file is empty, and kill(0, ...) would hit the test's own process
  // group.
  if (!gone && grandchild > 0) ::kill(grandchild, SIGKILL);
  ASSERT_FALSE(got.has_value()) << *got;
  EXPECT_EQ(got.error().message(),
            "CLI fetch 失败 (GET /x): 子进程退出后输出流未关闭（已等待 2 秒），输出可能不完整");
  EXPECT_GE(took, std::chrono::seconds(2));
  // The upper bound lies well under the 60 seconds of the sleep, so it proves that the request did
  // not wait for it, and still leaves room for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_TRUE(gone);

  // A child that failed keeps its own failure.
  got = script("sleep 60 &\necho $! > " + pidFile + "\necho 'Error: 失败了' >&2\nexit 1\n")
            .Do("GET", "/x", "");
  // Even when the child's own error is what gets reported, the grandchild that holds the streams
  // is stopped.
  EXPECT_TRUE(proctest::allGone({std::atoi(cftest::readFile(pidFile).c_str())}, 0));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (GET /x): 失败了");
}

TEST_P(ScriptTest, GrandchildThatLetGoOfTheStreamsIsLeftAlone) {
  // Something started in the background with its own output is not part of
  // the answer: the request succeeds at once and leaves it running.
  std::string pidFile = tmp / "grandchild.pid";
  auto got = script("sleep 60 >/dev/null 2>&1 &\necho $! > " + pidFile + "\necho response\n")
                 .Do("GET", "/x", "");
  const pid_t grandchild = std::atoi(cftest::readFile(pidFile).c_str());
  // The state is taken before the kill on the next line, which is needed because the request
  // leaves this process alone.
  const bool runs = proctest::running(grandchild);
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "response");
  EXPECT_TRUE(runs);
}

TEST_P(ScriptTest, EndlessOutputStopsAtTheLimitAndKillsTheGroup) {
  // 1M means 1048576 bytes and appears as 1 MiB in the message.
  ScopedEnv limit("ZURURIRODO_MAX_READ_BYTES", "1M");
  struct Case {
    std::string realBody;
    std::string stream;
  };
  // The limit holds for each stream, and the second field is the name of the stream as the message
  // gives it.
  const Case cases[] = {
      {"yes\n", "标准输出"},
      {"yes 错误 >&2\n", "标准错误"},
  };
  for (const Case& c : cases) {
    // The pid file of the previous round has to go, or realPid() could return a process that has
    // already ended.
    std::filesystem::remove(tmp / "real.pid");
    auto got = launcher(c.realBody).Do("GET", "/x", "");
    ASSERT_FALSE(got.has_value()) << c.stream;
    EXPECT_EQ(got.error().message(),
              "CLI fetch 失败 (GET /x): 子进程的" + c.stream +
                  "超过 1 MiB 的读取上限（可通过环境变量 ZURURIRODO_MAX_READ_BYTES 调大），已终止子进程");
    // The launcher's pid doubles as the id of the process group, so the child is started as the
    // leader of a group of its own and can be killed together with what it started.
    const pid_t group = launcherPid();
    EXPECT_TRUE(proctest::allGone({group, realPid()}, group)) << c.stream;
  }

  // Output up to the limit is a normal answer.
  auto exact = script("head -c 1048576 /dev/zero | tr '\\0' 'a'\n").Do("GET", "/x", "");
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  EXPECT_EQ(exact->size(), 1048576u);
}

TEST_P(ScriptTest, MalformedLimitFailsTheRequest) {
  ScopedEnv limit("ZURURIRODO_MAX_READ_BYTES", "lots");
  std::string marker = tmp / "ran";
  auto got = script("touch " + marker + "\n").Do("GET", "/x", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "CLI fetch 失败 (GET /x): 环境变量 ZURURIRODO_MAX_READ_BYTES 的值无效: \"lots\"（应为正整数字节数，"
            "可带 K、M、G 后缀）");
  // The setting is checked before the child starts, so a bad value has no side effects: the script
  // would have created this file.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_P(ScriptTest, CancellationStopsEverythingTheLauncherStarted) {
  // If only the sleep were killed, the shell would go on to write the file named late; its absence
  // shows that the shell was stopped too.
  Client c = launcher("echo started >&2\nsleep 60\necho late > " + tmp / "late" + "\n");
  CancelToken token = CancelToken::withCancel();
  std::thread canceller([&] {
    // Waiting for the pid file and not for a fixed time means that the cancellation meets a
    // launcher whose child is already running.
    realPid();  // the real program runs
    token.cancel();
  });
  auto got = c.DoContext(token, "GET", "/x", "");
  // The join comes before the assertions, because destroying a thread that is still joinable ends
  // the whole process.
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (GET /x): context canceled");
  const pid_t group = launcherPid();
  ASSERT_GT(group, 0);
  EXPECT_TRUE(proctest::allGone({group, realPid()}, group));
  EXPECT_FALSE(std::filesystem::exists(tmp / "late"));
}

TEST_P(ScriptTest, ChildThatCannotStart) {
  auto missing = Client(tmp / "missing/vuzozir").Do("GET", "/x", "");
  ASSERT_FALSE(missing.has_value());
  // The reason why exec failed reaches the caller as text, and in the same form for the three
  // cases here: a missing file, a directory and a file without execute permission.
  EXPECT_EQ(missing.error().message(),
            "CLI fetch 失败 (GET /x): exec " + tmp / "missing/vuzozir" + ": no such file or directory");

  auto dir = Client(tmp.mkdir("a-dir")).Do("GET", "/x", "");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "CLI fetch 失败 (GET /x): exec " + tmp / "a-dir" + ": is a directory");

  // The content is a valid script; only mode 0644 keeps it from starting. The body shows that
  // pending input does not hide the reason.
  auto noexec = Client(tmp.write("plain", "#!/bin/sh\necho hi\n", 0644)).Do("GET", "/x", "{}");
  ASSERT_FALSE(noexec.has_value());
  EXPECT_EQ(noexec.error().message(),
            "CLI fetch 失败 (GET /x): exec " + tmp / "plain" + ": permission denied");

  auto batch = Client(tmp / "missing/vuzozir").DoBatch({{"GET", "/x", "", {}, ""}}, false);
  ASSERT_FALSE(batch.has_value());
  // The message of a batch names no method or path, since the failure concerns the batch as a
  // whole.
  EXPECT_EQ(batch.error().message(),
            "CLI fetch --batch 失败: exec " + tmp / "missing/vuzozir" + ": no such file or directory");
}

TEST_P(ScriptTest, CancellationKillsTheChild) {
  // exec replaces the shell, so the sleep is the direct child and no process in between has to be
  // stopped.
  Client c = script("echo started >&2\nexec sleep 60\n");
  CancelToken ctx = CancelToken::withCancel();
  // The token is captured by value: copies share one state, so cancelling the copy also cancels
  // the ctx given to the request.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.cancel();
  });
  auto got = c.DoContext(ctx, "GET", "/x", "");
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (GET /x): context canceled");

  // Already cancelled: nothing is started.
  std::string marker = tmp / "ran";
  // Written under another name because c, whose script is called sibling, is used again further
  // down.
  Client marking = Client(tmp.script("marking", "touch " + marker + "\n"));
  got = marking.DoContext(ctx, "GET", "/x", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (GET /x): context canceled");
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A timeout goes the same way as a cancellation but is reported with a text of its own, so
  // callers can tell the two apart.
  got = c.DoContext(CancelToken::withTimeout(std::chrono::milliseconds(100)), "GET", "/x", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch 失败 (GET /x): context deadline exceeded");

  // An unused cancellable context changes nothing.
  got = marking.DoContext(CancelToken::withCancel(), "GET", "/x", "");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// Interrupts are process-wide and sticky, so they run in a forked child.
using InterruptDeathTest = ScriptBase;

TEST_F(InterruptDeathTest, SignalKillsTheRunningChildAndFailsTheRequest) {
  // In this style GoogleTest starts the test program again for the death test and runs this test
  // from its beginning, so the lines before EXPECT_EXIT are carried out in that process as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Client c = script("exec sleep 60\n");
  EXPECT_EXIT(
      {
        installInterruptHandling();
        std::thread t([] {
          // The pause lets the request start its child before the signal arrives. The process ends
          // with the result as its exit code, as no assertion inside the block would reach the
          // parent.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          ::kill(::getpid(), SIGINT);
        });
        auto got = c.Do("GET", "/x", "");
        t.join();
        bool ok = !got.has_value() &&
                  got.error().message() == "CLI fetch 失败 (GET /x): interrupted by signal SIGINT" &&
                  interruptSignal() == SIGINT;
        // Later requests fail at once.
        auto again = c.Do("GET", "/y", "");
        ok = ok && !again.has_value() &&
             again.error().message() == "CLI fetch 失败 (GET /y): interrupted by signal SIGINT";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(InterruptDeathTest, EachSignalStopsTheWholeGroupOfALauncher) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each signal gets a process of its own, because the first one received stays in force and would
  // fail the later rounds.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    std::filesystem::remove(tmp / "real.pid");
    Client c = launcher("sleep 60\necho late > " + tmp / "late" + "\n");
    // The expected text is prepared outside the block, where it can also label a failed round.
    const std::string want = std::string("CLI fetch 失败 (GET /x): interrupted by signal ") +
                             (sig == SIGINT    ? "SIGINT"
                              : sig == SIGTERM ? "SIGTERM"
                              : sig == SIGHUP  ? "SIGHUP"
                                               : "SIGQUIT");
    EXPECT_EXIT(
        {
          installInterruptHandling();
          std::thread t([&] {
            // The signal is sent only once the real program has noted its pid, so there is a whole
            // group to stop and not just the launcher.
            realPid();
            ::kill(::getpid(), sig);
          });
          auto got = c.Do("GET", "/x", "");
          t.join();
          const pid_t group = launcherPid();
          bool ok = !got.has_value() && got.error().message() == want && group > 0 &&
                    proctest::allGone({group, realPid()}, group) &&
                    !std::filesystem::exists(tmp / "late");
          std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << want;
  }
}

// Started with SIGCHLD ignored, the kernel would reap the sibling before
// we could ask how it ended.
TEST_F(InterruptDeathTest, SigchldIgnoredAtStartStillGivesTheExitStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The script fails with text on stderr, so the expected message can only appear if the non-zero
  // exit was recognised. With the status lost, the request would have to report something else.
  Client c = script("echo 'Error: 失败了' >&2\nexit 3\n");
  EXPECT_EXIT(
      {
        ::signal(SIGCHLD, SIG_IGN);
        ::alarm(20);  // a run that never ends fails instead of hanging
        auto got = c.Do("GET", "/x", "");
        std::_Exit(!got.has_value() && got.error().message() == "CLI fetch 失败 (GET /x): 失败了" ? 0
                                                                                               : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(InterruptDeathTest, SignalWithoutChildEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With no request running there is nothing to clean up, so the signal has to end the process as
  // it would without a handler, and a parent sees a death by SIGTERM. The sleep and the normal
  // exit after it are reached only if that does not happen.
  EXPECT_EXIT(
      {
        installInterruptHandling();
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace zururirodo::clifetch
