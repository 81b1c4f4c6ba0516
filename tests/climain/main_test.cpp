// The main routine: exit status, the usage event, the recorded command path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>

#include "climain/climain.h"
#include "commands/internal/context.h"
#include "commands/internal/root.h"

namespace zururirodo::climain {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the main routine in memory: output goes to string streams and usage events to a vector. The
// streams are declared before ctx because its constructor takes them. The client factory fails by
// design, so a command that asks for a client stops there with status 1 and no child process is
// started.
struct Harness {
  Harness() : ctx(out, err, in) {
    ctx.newCLIClient = [](const commands::Context&) -> Result<clifetch::Client> {
      return fail("no sibling here");
    };
  }
  int run(const std::vector<std::string>& args) {
    return climain::run("0.1.17", args, ctx, [this](usagestats::Event e) { events.push_back(e); });
  }
  std::ostringstream out, err;
  std::istringstream in;
  commands::Context ctx;
  std::vector<usagestats::Event> events;
};

TEST(Main, UsageEventAndStatusPerOutcome) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string command;  // usage event
    std::string recorded;  // ctx.commandPath after the run
  };
  // Aliases are resolved first: "tree" is reported as metric-tree and "acc" as accelerate. The
  // event joins the names with a space, the recorded path with a dot, so one run gives
  // "metric-tree get" and "metric-tree.get". An empty recorded path means the run ended before the
  // hook that sets it, as with help, an unknown command or a failed argument check.
  const Case cases[] = {
      {{}, 0, "zururirodo", ""},
      {{"--help"}, 0, "zururirodo", ""},  // help: no hook, still success
      {{"batch", "--help"}, 0, "batch", ""},
      {{"--version"}, 1, "zururirodo", ""},
      {{"fetc"}, 1, "zururirodo", ""},
      {{"batch", "onl"}, 1, "batch", "batch"},
      {{"edit"}, 1, "edit", ""},  // the argument check comes before the hook
      {{"fetch", "GET", "/x"}, 1, "fetch", "fetch"},
      {{"tree", "get", "t1"}, 1, "metric-tree get", "metric-tree.get"},
      {{"acc", "delete", "a1", "--confirm"}, 1, "accelerate delete", "accelerate.delete"},
  };
  for (const Case& c : cases) {
    // A fresh harness per case, since events and commandPath would carry over from one run to the
    // next.
    Harness h;
    int status = h.run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(status, c.status);
    // Exactly one event is due for success, help and failure alike.
    ASSERT_EQ(h.events.size(), 1u);
    const usagestats::Event& e = h.events[0];
    EXPECT_EQ(e.Name, "zururirodo_command");
    EXPECT_EQ(e.AppVersion, "0.1.17");
    EXPECT_EQ(e.Command, c.command);
    EXPECT_EQ(e.Success, c.status == 0);
    if (c.status == 0) {
      EXPECT_EQ(e.ErrorCategory, "none");
    } else {
      EXPECT_NE(e.ErrorCategory, "none");
    }
    EXPECT_GE(e.DurationMS, 0);
    EXPECT_EQ(h.ctx.commandPath, c.recorded);
  }
}

TEST(Main, HandlerErrorPrintedOnceWithoutUsage) {
  Harness h;
  EXPECT_EQ(h.run({"fetch", "GET", "/x"}), 1);
  EXPECT_EQ(h.out.str(), "");
  // The full text is compared, so a second copy of the error or a usage dump would fail the test.
  EXPECT_EQ(h.err.str(), "Error: 初始化 CLI 客户端失败: no sibling here\n");
}

TEST(Main, ErrorLineShowsControlCharactersAsEscapes) {
  // What a sibling or the platform sent is quoted in the error line; an
  // escape sequence in it must not retitle or clear the terminal.
  Harness h;
  h.ctx.newCLIClient = [](const commands::Context&) -> Result<clifetch::Client> {
    // The NUL is added as a one-character string because inside the literal it would end the text
    // early.
    return fail("sibling said \x1b]0;pwned\x07\x1b[2J and " + std::string(1, '\0') +
                " nul\r\nnext\tline");
  };
  EXPECT_EQ(h.run({"fetch", "GET", "/x"}), 1);
  // Escape, bell, NUL and carriage return become \x followed by two hex digits, while newline and
  // tab stay as they are: "\r\n" turns into the four characters \x0d and a real line break.
  EXPECT_EQ(h.err.str(),
            "Error: 初始化 CLI 客户端失败: sibling said \\x1b]0;pwned\\x07\\x1b[2J and \\x00 "
            "nul\\x0d\nnext\tline\n");
}

TEST(Main, AllocationFailureIsAnErrorLineNotAnAbort) {
  struct Case {
    std::function<void()> thrower;
    std::string line;
  };
  // Three kinds of exception, three wordings: bad_alloc has its own line, another standard
  // exception adds its what() text, and a thrown int, which has no text, gets the bare line.
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "Error: 内存不足，命令已中止\n"},
      {[] { throw std::length_error("basic_string::_M_create"); },
       "Error: 内部错误，命令已中止: basic_string::_M_create\n"},
      {[] { throw 42; }, "Error: 内部错误，命令已中止\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.ctx.newCLIClient = [&c](const commands::Context&) -> Result<clifetch::Client> {
      c.thrower();
      // Not reached, as each thrower throws; it gives the lambda a value to return.
      return fail("unreachable");
    };
    EXPECT_EQ(h.run({"fetch", "GET", "/x"}), 1);
    EXPECT_EQ(h.err.str(), c.line);
    // The usage event must still be sent after an exception, marked as failed.
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_FALSE(h.events[0].Success);
  }
}

TEST(Main, RootFormatFlagIsSharedWithCommands) {
  Harness h;
  // The flag stands before the subcommand, so it is parsed at the root; help lets the run end
  // without a client.
  h.run({"-f", "table", "batch", "--help"});
  EXPECT_EQ(h.ctx.root.format, "table");
}

TEST(Main, CompletionRequestsSendNoUsageEvent) {
  Harness h;
  EXPECT_EQ(h.run({"__complete", "bat"}), 0);
  // Each candidate is a name, a tab and its description; a line with a colon and a number closes
  // the list. The exact match also rules out extra output that a completing shell would misread.
  EXPECT_EQ(h.out.str(), "batch\t批量上线或下线指标\n:4\n");
  EXPECT_TRUE(h.events.empty());
}

TEST(Main, UsageStatsCommandPath) {
  // Without a command the event falls back to the program's name, the same answer as for the root.
  EXPECT_EQ(commands::usageStatsCommandPath(nullptr), "zururirodo");
  commands::Context ctx(std::cout, std::cerr, std::cin);
  auto root = commands::newRootCommand(ctx);
  EXPECT_EQ(commands::usageStatsCommandPath(root.get()), "zururirodo");
  // The dotted request path leaves out the root's name, so the root itself gives an empty string.
  EXPECT_EQ(commands::requestCommandPath(*root), "");
  cobrax::Command* list = root->findChild("business-dict")->findChild("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(commands::usageStatsCommandPath(list), "business-dict list");
  EXPECT_EQ(commands::requestCommandPath(*list), "business-dict.list");
}

}  // namespace
}  // namespace zururirodo::climain
