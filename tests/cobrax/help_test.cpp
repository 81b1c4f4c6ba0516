// Help and usage layout, the help command, and completion candidates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cobrax/cobrax.h"
#include "cobrax/internal/detail.h"

namespace zururirodo::cobrax {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// A stub handler: a default-constructed Status counts as success. It makes a leaf runnable without
// producing output, so what the tests read comes from the command layer alone.
RunFunc ok() {
  return [](Command&, const Args&) -> Status { return {}; };
}

// The command tree under test together with the variables its flags write to and the streams it
// prints to. The tree refers to these members by address or reference, so a fixture must stay
// where it was built, and each run gets a fresh one.
struct Tree {
  // The long help ends in blanks and a newline on purpose. The root layout test expects the text
  // to end right after its second line, so trailing white space has to be trimmed.
  Tree() : root(std::make_unique<Command>(Spec{.use = "app", .shortHelp = "短说明", .longHelp = "长说明\n第二行  \n"})) {
    root->setOut(out);
    root->setErr(err);
    // A persistent flag of the root is listed under "Flags" in the root's own help, but under
    // "Global Flags" in the help of the commands below it.
    root->persistentFlags().textVar(&format, "format", 'f', "json", "输出格式");
    Command& group = root->add(Spec{.use = "public-dim",
                                    .aliases = {"public-dimension", "pubdim"},
                                    .shortHelp = "公共维度相关操作"});
    // "list" is added before "get", while the expected listings show get first. That proves the
    // commands are sorted by name and not shown in the order of adding.
    Command& list = group.add(Spec{.use = "list [keyword]",
                                   .shortHelp = "查询公共维度列表",
                                   .example = "  app public-dim list 销售\n  app pubdim list",
                                   .args = maximumNArgs(1),
                                   .run = ok()});
    // The defaults differ for a reason: 50 is printed as "(default 50)", while the zero default of
    // --offset and the false default of --associated are left out of the help.
    list.flags().intVar(&limit, "limit", 50, "返回条数");
    list.flags().intVar(&offset, "offset", 0, "分页偏移");
    list.flags().textVar(&orderBy, "order-by", "utimeDesc", "排序方式");
    list.flags().switchVar(&flag, "associated", false, "仅查询已关联的");
    list.flags().textArrayVar(&sets, "set", "覆盖字段");
    // The back-quoted word names the value in the help: the flag is shown as "--dim names" and the
    // quotes vanish from the description.
    list.flags().textSliceVar(&dims, "dim", "维度 `names` 列表");
    group.add(Spec{.use = "get <id>", .shortHelp = "获取详情", .args = exactArgs(1), .run = ok()});
    // Registered like the others but hidden, so it must show up neither in the root's command list
    // nor among the completion candidates.
    root->add(Spec{.use = "secret", .shortHelp = "hidden", .run = ok(), .hidden = true});
    // Called after the commands are added, because it gives handlers to the groups present at that
    // moment. A group added later would stay without one.
    RejectUnknownSubcommands(*root);
  }
  std::unique_ptr<Command> root;
  // Two separate streams let a test tell help, which goes to out, from errors, which go to err.
  std::ostringstream out, err;
  std::string format, orderBy;
  std::int64_t limit = 0, offset = 0;
  bool flag = false;
  Strings sets, dims;
};

TEST(Help, LeafCommandLayout) {
  Tree t;
  // The alias "pubdim" is resolved, and the usage line shows the real name "public-dim". The
  // example lines keep the alias, as they are printed just as written. The help flag is not
  // declared by the fixture, yet it is accepted and listed.
  auto [cmd, st] = t.root->ExecuteC({"pubdim", "list", "--help"});
  ASSERT_TRUE(st);
  // The description column is set per section by its widest entry: "--order-by string" decides it
  // for the local flags, and "--format string" alone for the global ones.
  EXPECT_EQ(t.out.str(),
            "查询公共维度列表\n"
            "\n"
            "Usage:\n"
            "  app public-dim list [keyword] [flags]\n"
            "\n"
            "Examples:\n"
            "  app public-dim list 销售\n"
            "  app pubdim list\n"
            "\n"
            "Flags:\n"
            "      --associated        仅查询已关联的\n"
            "      --dim names         维度 names 列表\n"
            "  -h, --help              help for list\n"
            "      --limit int         返回条数 (default 50)\n"
            "      --offset int        分页偏移\n"
            "      --order-by string   排序方式 (default \"utimeDesc\")\n"
            "      --set stringArray   覆盖字段\n"
            "\n"
            "Global Flags:\n"
            "  -f, --format string   输出格式 (default \"json\")\n");
}

TEST(Help, GroupLayoutWithAliasesAndSortedCommands) {
  Tree t;
  // The help command accepts an alias as its topic and prints the same layout as the help flag. A
  // group shows two usage lines, one for flags and one for its commands.
  auto [cmd, st] = t.root->ExecuteC({"help", "public-dimension"});
  ASSERT_TRUE(st);
  EXPECT_EQ(t.out.str(),
            "公共维度相关操作\n"
            "\n"
            "Usage:\n"
            "  app public-dim [flags]\n"
            "  app public-dim [command]\n"
            "\n"
            "Aliases:\n"
            "  public-dim, public-dimension, pubdim\n"
            "\n"
            "Available Commands:\n"
            "  get         获取详情\n"
            "  list        查询公共维度列表\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for public-dim\n"
            "\n"
            "Global Flags:\n"
            "  -f, --format string   输出格式 (default \"json\")\n"
            "\n"
            "Use \"app public-dim [command] --help\" for more information about a command.\n");
}

TEST(Help, RootLayoutListsHelpAndCompletionButNotHiddenCommands) {
  Tree t;
  // Running the root without words prints its help and counts as success. "completion" and "help"
  // appear although the fixture never adds them, and "secret" does not.
  auto [cmd, st] = t.root->ExecuteC({});
  ASSERT_TRUE(st);
  EXPECT_EQ(t.out.str(),
            "长说明\n第二行\n"
            "\n"
            "Usage:\n"
            "  app [flags]\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  help        Help about any command\n"
            "  public-dim  公共维度相关操作\n"
            "\n"
            "Flags:\n"
            "  -f, --format string   输出格式 (default \"json\")\n"
            "  -h, --help            help for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST(Help, UnknownHelpTopic) {
  Tree t;
  // The second word contains a backquote, so it can't be printed between backquotes and gets
  // double quotes instead, while "nope" keeps the shorter form.
  auto [cmd, st] = t.root->ExecuteC({"help", "nope", "x`y"});
  // An unknown topic is still a success. Only the text on err tells the user, and out stays empty.
  EXPECT_TRUE(st);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_THAT(t.err.str(), ::testing::StartsWith("Unknown help topic [`nope` \"x`y\"]\nUsage:\n  app [flags]\n"));
}

TEST(Help, CompletionCommandPrintsScripts) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    // A new tree for each shell, because out accumulates and a second script would be appended to
    // the first.
    Tree t;
    auto [cmd, st] = t.root->ExecuteC({"completion", shell});
    ASSERT_TRUE(st) << shell;
    // The expected text comes from the same generator, so this proves that the command passes on
    // the shell and the root's name. The next check looks at the content itself.
    EXPECT_EQ(t.out.str(), completionScript(shell, "app")) << shell;
    EXPECT_THAT(t.out.str(), HasSubstr("__complete")) << shell;
  }
  // An unknown shell gives an empty text and not an error, so callers have to test for emptiness.
  EXPECT_EQ(completionScript("tcsh", "app"), "");
}

// Runs the completion command on a fresh tree and returns the printed lines. The last word of args
// is the one being completed, and an empty last word asks for what may come next. The final line
// is the directive, such as ":4".
Strings complete(const Strings& args) {
  Tree t;
  // The lambda is called on the spot. It builds the argument list by putting the completion
  // command in front of the given words.
  auto [cmd, st] = t.root->ExecuteC([&] {
    Strings a = {"__completeNoDesc"};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  }());
  EXPECT_TRUE(st);
  Strings lines;
  std::istringstream in(t.out.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(Help, CompletionCandidates) {
  // Commands (hidden ones left out), aliases when only an alias matches.
  EXPECT_THAT(complete({""}), ElementsAre("completion", "help", "public-dim", ":4"));
  // "pub" is also the start of both aliases, but only the name is offered. The next case shows an
  // alias being offered when the name no longer matches.
  EXPECT_THAT(complete({"pub"}), ElementsAre("public-dim", ":4"));
  EXPECT_THAT(complete({"public-dimens"}), ElementsAre("public-dimension", ":4"));
  // Completion descends through an alias like normal execution does, and the candidates come out
  // sorted by name.
  EXPECT_THAT(complete({"pubdim", ""}), ElementsAre("get", "list", ":4"));
  // Flags: own first, then inherited; repeatable ones stay on offer.
  EXPECT_THAT(complete({"pubdim", "list", "--l"}), ElementsAre("--limit", ":4"));
  // --limit has been given and takes a single value, so it is gone from the list. --set has been
  // given too but may be repeated, so it stays. --format comes last because it is inherited, not
  // because of its spelling.
  EXPECT_THAT(complete({"pubdim", "list", "--limit", "3", "--set", "a=1", "--"}),
              ElementsAre("--associated", "--dim", "--help", "--offset", "--order-by", "--set",
                          "--format", ":4"));
  // A flag's value and free positionals: file names (directive 0).
  EXPECT_THAT(complete({"pubdim", "list", "--limit", ""}), ElementsAre(":0"));
  // "list" accepts at most one positional and none has been typed yet, so a value is still allowed
  // here. With "k" already present, the case below has used it up.
  EXPECT_THAT(complete({"pubdim", "list", ""}), ElementsAre(":0"));
  // No more positionals allowed: nothing at all.
  EXPECT_THAT(complete({"pubdim", "list", "k", ""}), ElementsAre(":4"));
  // The words after "help" are completed as a command path, aliases included, and not as free
  // arguments.
  EXPECT_THAT(complete({"help", "pub"}), ElementsAre("public-dim", ":4"));
  EXPECT_THAT(complete({"help", "pubdim", ""}), ElementsAre("get", "list", ":4"));
}

}  // namespace
}  // namespace zururirodo::cobrax
