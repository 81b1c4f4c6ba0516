// `fetch <method> <path>` against the fake sibling CLI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

class Fetch : public ::testing::Test {
 protected:
  // Registers two routes for each test: /api/x accepts any method, while /api/echo answers POST
  // and returns the body it received.
  void SetUp() override {
    // The answer ends in two line feeds. The tool removes them and writes one of its own, which
    // the first test relies on.
    fake.addRoute(nlohmann::json{
        {"method", "*"}, {"path", "/api/x"}, {"stdout", "{\"ok\":true}\n\n"}});
    fake.addRoute(nlohmann::json{{"method", "POST"}, {"path", "/api/echo"}, {"echoStdin", true}});
  }
  zrtest::FakeSibling fake;
};

TEST_F(Fetch, PrintsTheResponseAsReturnedWithOneLineFeed) {
  auto r = fake.run({"fetch", "GET", "/api/x"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Fetch, WithoutBodyNoStdinArgumentAndRequestMetadataNamesFetch) {
  auto r = fake.run({"fetch", "GET", "/api/x"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  // Without a body, --stdin must be absent from the sibling's arguments and its standard input
  // must be empty.
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", "/api/x"}));
  EXPECT_EQ(calls[0].stdinText, "");
  EXPECT_EQ(calls[0].env["NORVANE_REQUEST_COMMAND"], "fetch");
  EXPECT_EQ(calls[0].env["NORVANE_REQUEST_CLIENT"], "zururirodo");
}

TEST_F(Fetch, MethodIsTrimmedAndUpperCasedPathTrimmed) {
  // Blanks on both sides of method and path must be gone before the route is looked up and before
  // the arguments are passed on.
  auto r = fake.run({"fetch", " post ", " /api/echo ", "--stdin"}, {.stdinData = "{\"a\":1}"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv.at(1), "POST");
  EXPECT_EQ(calls[0].argv.at(2), "/api/echo");
}

TEST_F(Fetch, BodyFromStdinOrFilePassesByteForByte) {
  // The spacing, the long number and the two final line feeds would not all survive parsing and
  // rewriting, so equality below means that the bytes were passed through.
  const std::string body = "{ \"name\": \"销售额\",\n  \"x\": 12345678901234567890 }\n\n";
  std::string file = fake.dir().write("body.json", body);
  struct Case {
    Strings args;
    zrtest::RunOptions opts;
  };
  // Whichever way the body is supplied, the sibling gets the same four arguments and reads it from
  // standard input. The file name stays with the tool.
  const Case cases[] = {
      {{"fetch", "POST", "/api/echo", "--stdin"}, {.stdinData = body}},
      {{"fetch", "POST", "/api/echo", "--file", file}, {}},
      {{"fetch", "--file=" + file, "POST", "/api/echo"}, {}},
      // A blank --file does not conflict with --stdin: standard input is read.
      {{"fetch", "POST", "/api/echo", "--stdin", "--file", "  "}, {.stdinData = body}},
  };
  for (const Case& c : cases) {
    // The log is shared by the whole test, so it is emptied before each case to keep the count at
    // one.
    fake.clearLog();
    auto r = fake.run(c.args, c.opts);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto calls = fake.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (Strings{"fetch", "POST", "/api/echo", "--stdin"}));
    EXPECT_EQ(calls[0].stdinText, body);
  }
}

TEST_F(Fetch, InputErrorsStopBeforeAnyChildStarts) {
  // The file really exists, so the case that combines it with --stdin can fail just because of the
  // conflict.
  std::string file = fake.dir().write("a.json", "{}");
  struct Case {
    Strings args;
    std::string error;
  };
  // Arguments are trimmed before they are judged: a blank path lacks its leading slash and a blank
  // method counts as empty. "GET /api/y" given as one word is refused because blanks and slashes
  // are not letters. The last two cases separate a failing open from a failing read.
  const Case cases[] = {
      {{"fetch", "GET", "api/x"}, "path 必须以 / 开头"},
      {{"fetch", "GET", "  "}, "path 必须以 / 开头"},
      {{"fetch", " ", "/api/x"}, "method 不能为空"},
      {{"fetch", "G3T", "/api/x"}, "method 只能包含字母: \"G3T\""},
      {{"fetch", "GET /api/y", "/api/x"}, "method 只能包含字母: \"GET /api/y\""},
      {{"fetch", "--stdin", "GET", "/api/x", "--file", file}, "--stdin 和 --file 不能同时使用"},
      {{"fetch", "POST", "/api/x", "--file", fake.dir().file("missing.json")},
       "读取文件失败: open " + fake.dir().file("missing.json") + ": no such file or directory"},
      {{"fetch", "POST", "/api/x", "--file", fake.dir().path()},
       "读取文件失败: read " + fake.dir().path() + ": is a directory"},
  };
  for (const Case& c : cases) {
    auto r = fake.run(c.args, {.stdinData = "{}"});
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_EQ(r.out, "");
    // A handler error: no usage text after it.
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_TRUE(fake.invocations().empty()) << c.error;
  }
}

TEST_F(Fetch, UnreadableStandardInput) {
  // A directory as standard input: every read fails.
  auto r = fake.run({"fetch", "POST", "/api/echo", "--stdin"}, {.stdinFile = fake.dir().path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 读取 stdin 失败: read /dev/stdin: is a directory\n");
  EXPECT_TRUE(fake.invocations().empty());
}

TEST_F(Fetch, ClosedStandardStreamsReadAsEmpty) {
  // Started with standard input closed, the tool must not mistake a
  // descriptor of its own for it: the body is simply empty.
  auto r = fake.run({"fetch", "POST", "/api/echo", "--stdin"}, {.closeStdin = true});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  // --stdin was asked for, but an empty body is sent as no body at all, so the flag isn't passed
  // on.
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "POST", "/api/echo"}));
}

TEST_F(Fetch, MissingSiblingFailsClientInitialisation) {
  // PATH holds just the temporary folder, so a sibling installed on the machine can't be picked up
  // in place of the missing one.
  auto r = zrtest::runZururirodo({"fetch", "GET", "/api/x"},
                                 {.env = {"VUZOZIR_PATH=" + fake.dir().file("no-such-vuzozir"),
                                          "PATH=" + fake.dir().path()}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: 初始化 CLI 客户端失败: "));
  EXPECT_EQ(r.err.find("Usage:"), std::string::npos);
}

TEST_F(Fetch, SiblingFailureIsTheCommandsError) {
  // The sibling prints something before it fails. That partial output must not reach stdout, where
  // it could pass for an answer, and its status 3 becomes the tool's own 1.
  fake.addRoute(nlohmann::json{{"method", "GET"},
                               {"path", "/api/fail"},
                               {"exit", 3},
                               {"stdout", "partial"},
                               {"stderr", "Error: upstream exploded\n"}});
  auto r = fake.run({"fetch", "GET", "/api/fail"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The transport's text alone: no usage after it.
  EXPECT_EQ(r.err, "Error: CLI fetch 失败 (GET /api/fail): upstream exploded\n");
  // One call means that a failed request isn't repeated, which matters for commands that write.
  EXPECT_EQ(fake.invocations().size(), 1u);
}

TEST_F(Fetch, StructuredSiblingErrorReachesTheUser) {
  fake.addRoute(nlohmann::json{
      {"method", "POST"},
      {"path", "/api/bad"},
      {"exit", 1},
      {"apiError",
       {{"statusCode", 400}, {"status", "Bad Request"}, {"message", "名称重复"}, {"method", "POST"},
        {"path", "/api/bad"}}}});
  auto r = fake.run({"fetch", "POST", "/api/bad"});
  EXPECT_EQ(r.exitCode, 1);
  // The line is put together from the fields of the structured error: status code, status text,
  // method, path, and then the message.
  EXPECT_EQ(r.err,
            "Error: CLI fetch 失败 (POST /api/bad): API 400 Bad Request (POST /api/bad): "
            "message=名称重复\n");
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  // The tool asks for structured errors through this variable in the sibling's environment.
  EXPECT_EQ(calls[0].env["VUZOZIR_STRUCTURED_ERROR"], "1");
}

TEST_F(Fetch, FlagsMayFollowOrPrecedePositionalsAndDashDashEndsFlags) {
  // After "--" the remaining words are plain arguments, so GET and the path must still be accepted
  // as the two positionals.
  auto r = fake.run({"fetch", "--", "GET", "/api/x"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // -f is a global flag and may stand before the command name.
  auto r2 = fake.run({"-f", "json", "fetch", "GET", "/api/x"});
  EXPECT_EQ(r2.exitCode, 0) << r2.err;
  EXPECT_EQ(fake.invocations().size(), 2u);
}

}  // namespace
