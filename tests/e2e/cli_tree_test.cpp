// The command tree as a user meets it: help, unknown flags and commands,
// argument counts, and where each text goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zrtest::runZururirodo;

// An empty argument list counts as success, not as a usage error: the help text goes to stdout,
// stderr stays empty and the exit status is 0. The unknown-flag and unknown-command tests further
// down expect the reverse split.
TEST(CliTree, NoArgumentsPrintsRootHelp) {
  auto r = runZururirodo({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("zururirodo 用于管理Norvane BI 指标平台写操作，包括指标主题/目录创建、\n"));
  // The padding is part of the match. accelerate has 10 letters and 5 blanks, and project-create
  // below has 14 letters and 1 blank, so both descriptions start 15 characters after the start of
  // the name.
  EXPECT_THAT(r.out, HasSubstr("\n\nUsage:\n  zururirodo [flags]\n  zururirodo [command]\n\n"
                               "Available Commands:\n  accelerate     指标查询加速写操作\n"));
  EXPECT_THAT(r.out, HasSubstr("\n  project-create 创建指标主题\n"));
  EXPECT_THAT(r.out,
              HasSubstr("Flags:\n"
                        "  -f, --format string   输出格式: json；business-dict list/get 额外支持 "
                        "table (default \"json\")\n"
                        "  -h, --help            help for zururirodo\n\n"
                        "Use \"zururirodo [command] --help\" for more information about a "
                        "command.\n"));
}

TEST(CliTree, GroupWithoutSubcommandPrintsItsHelp) {
  auto r = runZururirodo({"batch"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // The whole text is compared, so a change in wording, order or spacing shows up here. The names
  // are padded to 12 columns although offline, the longer one, has just 7 letters; the column
  // width doesn't simply follow the longest name listed.
  EXPECT_EQ(r.out,
            "批量上线或下线指标\n\n"
            "Usage:\n"
            "  zururirodo batch [flags]\n"
            "  zururirodo batch [command]\n\n"
            "Available Commands:\n"
            "  offline     批量下线指标\n"
            "  online      批量上线指标草稿\n\n"
            "Flags:\n"
            "  -h, --help   help for batch\n\n"
            "Global Flags:\n"
            "  -f, --format string   输出格式: json；business-dict list/get 额外支持 table "
            "(default \"json\")\n\n"
            "Use \"zururirodo batch [command] --help\" for more information about a command.\n");
}

TEST(CliTree, HelpFlagAndHelpCommandAgree) {
  auto flag = runZururirodo({"fetch", "--help"});
  auto cmd = runZururirodo({"help", "fetch"});
  // fetch takes a method and a path, and here just the method is given. Help must still win, so -h
  // has to be handled before the argument count is checked.
  auto shorthand = runZururirodo({"fetch", "GET", "-h"});
  EXPECT_EQ(flag.exitCode, 0);
  EXPECT_EQ(flag.out, cmd.out);
  EXPECT_EQ(flag.out, shorthand.out);
  // The three outputs were found equal above, so comparing one of them with the full text covers
  // all three ways of asking.
  EXPECT_EQ(flag.out,
            "透传调用指标平台相关 API。该命令主要用于尚未封装为专用命令的指标写入接口，\n"
            "例如复合指标、衍生指标的创建/编辑和影响校验。认证复用 vuzozir/vuzozir-lite。\n\n"
            "Usage:\n"
            "  zururirodo fetch <method> <path> [flags]\n\n"
            "Examples:\n"
            "  zururirodo fetch POST /api/metric-platform/metrics/composite-metrics --file "
            "composite_metric.json\n"
            "  cat composite_metric.json | zururirodo fetch POST "
            "/api/metric-platform/metrics/composite-metrics --stdin\n\n"
            "Flags:\n"
            "      --file string   从文件读取请求体\n"
            "  -h, --help          help for fetch\n"
            "      --stdin         从 stdin 读取请求体\n\n"
            "Global Flags:\n"
            "  -f, --format string   输出格式: json；business-dict list/get 额外支持 table "
            "(default \"json\")\n");
}

TEST(CliTree, AliasesReachTheGroupAndShowInHelp) {
  // The group is reached through its shortest alias, yet the Aliases line must still begin with
  // the full name.
  auto r = runZururirodo({"acc", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr("\n\nAliases:\n  accelerate, acceleration, acc\n\n"));
  EXPECT_THAT(r.out, HasSubstr("查询加速列表请使用 vuzozir:\n  vuzozir metric accelerate list <metric_id>\n"));
}

// There is no version flag, so the word takes the ordinary path for unknown flags: status 1,
// nothing on stdout, and the error followed by the usage text on stderr.
TEST(CliTree, VersionIsAnUnknownFlagFollowedByUsage) {
  auto r = runZururirodo({"--version"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: unknown flag: --version\nUsage:\n  zururirodo [flags]\n"));
  // The usage text on stderr is followed by an empty line, which help printed on stdout doesn't
  // have.
  EXPECT_THAT(r.err, HasSubstr("for more information about a command.\n\n"));
}

TEST(CliTree, UnknownSubcommandBelowRootSuggestsWithoutUsage) {
  // "onl" is a prefix of online, and "ONLINE" differs from it just in case. Both lead to the
  // suggestion, but neither is accepted as the command itself.
  for (const char* word : {"onl", "ONLINE"}) {
    auto r = runZururirodo({"batch", word});
    EXPECT_EQ(r.exitCode, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    // Below the root, the Run line follows the suggestion directly. At the root an empty line
    // separates them, as the "fetc" test shows, so the two layouts can't share one expected
    // string.
    EXPECT_EQ(r.err, std::string("Error: unknown command \"") + word +
                         "\" for \"zururirodo batch\"\n\n"
                         "Did you mean this?\n"
                         "\tonline\n"
                         "Run 'zururirodo batch --help' for usage.\n");
  }
}

TEST(CliTree, UnknownSubcommandWithoutSimilarNames) {
  auto r = runZururirodo({"business-dict", "zzz"});
  EXPECT_EQ(r.exitCode, 1);
  // The empty line after the error belongs to the suggestion block. With nothing to suggest, the
  // Run line comes right after the error.
  EXPECT_EQ(r.err,
            "Error: unknown command \"zzz\" for \"zururirodo business-dict\"\n"
            "Run 'zururirodo business-dict --help' for usage.\n");
}

TEST(CliTree, UnknownCommandAtRootSuggestsByDistanceAndPrefix) {
  // "fetc" is a prefix of fetch and also one letter away from it, so it satisfies both rules in
  // the test's name at once.
  auto r = runZururirodo({"fetc"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: unknown command \"fetc\" for \"zururirodo\"\n\n"
            "Did you mean this?\n"
            "\tfetch\n\n"
            "Run 'zururirodo --help' for usage.\n");
  // A word that resembles no command name must give the short form, without the "Did you mean
  // this?" block.
  auto none = runZururirodo({"qqqqqqq"});
  EXPECT_EQ(none.err,
            "Error: unknown command \"qqqqqqq\" for \"zururirodo\"\n"
            "Run 'zururirodo --help' for usage.\n");
}

TEST(CliTree, ArgumentCountErrorsAreFollowedByUsage) {
  struct Case {
    std::vector<std::string> args;
    // Held without the "Error: " prefix, which the loop adds.
    std::string error;
    // Includes the two leading blanks and the line feed, because it is joined directly to
    // "Usage:\n".
    std::string usageLine;
  };
  // One row for each kind of count rule: exactly one, exactly two, at most one, and none. A
  // command that takes no arguments reports the extra word as an unknown command instead of giving
  // a count.
  const Case cases[] = {
      {{"edit"}, "accepts 1 arg(s), received 0", "  zururirodo edit <metric_id> [flags]\n"},
      {{"metric-tree", "rename", "a"},
       "accepts 2 arg(s), received 1",
       "  zururirodo metric-tree rename <metric_tree_id> <name> [flags]\n"},
      {{"public-dim", "list", "a", "b"},
       "accepts at most 1 arg(s), received 2",
       "  zururirodo public-dim list [keyword] [flags]\n"},
      {{"batch", "online", "x"},
       "unknown command \"x\" for \"zururirodo batch online\"",
       "  zururirodo batch online [flags]\n"},
  };
  for (const Case& c : cases) {
    auto r = runZururirodo(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_EQ(r.out, "");
    // The joined prefix proves that the usage of the failing command itself follows the error with
    // nothing in between. The rest of the usage text is left open.
    EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\nUsage:\n" + c.usageLine));
  }
}

TEST(CliTree, BadFlagValueUsesTheParserWording) {
  auto r = runZururirodo({"public-dim", "list", "--limit", "abc"});
  EXPECT_EQ(r.exitCode, 1);
  // The message has the form that Go's strconv.ParseInt gives, including the function name, and it
  // is part of the expected output.
  EXPECT_THAT(r.err, StartsWith("Error: invalid argument \"abc\" for \"--limit\" flag: "
                                "strconv.ParseInt: parsing \"abc\": invalid syntax\nUsage:\n"));
  // fetch is also missing both of its arguments here. The flag error is the one reported, so flags
  // are parsed before arguments are counted.
  auto shortFlag = runZururirodo({"fetch", "-x"});
  EXPECT_THAT(shortFlag.err, StartsWith("Error: unknown shorthand flag: 'x' in -x\nUsage:\n"));
}

TEST(CliTree, MalformedFakeClockIsRefused) {
  zrtest::RunOptions opts;
  // February 2024 ends on the 29th, so this names no real day. The refusal comes even with --help,
  // which means the variable is checked before help is served.
  opts.env = {"ZURURIRODO_FAKE_NOW=2024-02-30"};
  auto r = runZururirodo({"--help"}, opts);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("ZURURIRODO_FAKE_NOW 格式无效: \"2024-02-30\""));
}

}  // namespace
