// The man-page writer on a small tree of its own (the real tree's pages are
// checked installed, through groff and man, by tests/install).
#include "manpage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using zururirodo::cobrax::Command;
using zururirodo::cobrax::Spec;
namespace mangen = zururirodo::mangen;

// An apostrophe is rewritten wherever it stands, so it needs no extra guard at the start of a
// line. A dot is guarded only there: the one in "a.b" stays bare, while ".c" on its own line gains
// \&. The last pair checks that multi-byte text and double quotes come through unchanged.
TEST(ManPage, EscapesWhatRoffWouldReadAsMarkup) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"--skip-id-resolve", "\\-\\-skip\\-id\\-resolve"},
      {"C:\\dir", "C:\\edir"},
      {".hidden request", "\\&.hidden request"},
      {"a.b\n.c\n'd", "a.b\n\\&.c\n\\(aqd"},
      {"`x`", "\\(gax\\(ga"},
      {"tab\tkept, bell\a and DEL\x7f dropped", "tab\tkept, bell and DEL dropped"},
      {"中文说明 \"引号\" 不变", "中文说明 \"引号\" 不变"},
  };
  for (const Case& c : cases) EXPECT_EQ(mangen::escape(c.in), c.want) << c.in;
}

// A three-level tree, prog over grp over sub, with an example of each case the page writer treats
// specially: an alias, a hidden command, a hidden flag, a persistent flag, a comma-separated flag,
// and help text with a blank line and a leading dot.
class SmallTree : public ::testing::Test {
 protected:
  SmallTree() {
    root.persistentFlags().textVar(&format, "format", 'f', "json", "输出格式");
    Command& group = root.add(Spec{.use = "grp", .aliases = {"g"}, .shortHelp = "一组命令"});
    Command& sub = group.add(Spec{
        .use = "sub <id>",
        .shortHelp = "子命令",
        .longHelp = "第一段。\n.第二行以点开头\n\n  缩进的示例 --x",
        .example = "  prog grp sub 1 --limit 5",
        .run = [](Command&, const zururirodo::cobrax::Args&) -> zururirodo::Status { return {}; },
    });
    sub.flags().intVar(&limit, "limit", 50, "最多条数");
    sub.flags().switchVar(&dryRun, "dry-run", false, "只打印请求");
    sub.flags().textSliceVar(&names, "names", "名称列表");
    sub.flags().textVar(&secret, "secret", "", "不显示").hidden = true;
    root.add(Spec{.use = "__internal",
                  .shortHelp = "隐藏",
                  .run = [](Command&, const zururirodo::cobrax::Args&) -> zururirodo::Status {
                    return {};
                  },
                  .hidden = true});
    // Done once the tree is complete. The prog-completion pages expected below come from the
    // default commands added here, not from the Specs above.
    zururirodo::cobrax::RejectUnknownSubcommands(root);
    zururirodo::cobrax::InitDefaultCommands(root);
  }
  // Searches documentedCommands, so a command left out of that list has no page here either.
  // ADD_FAILURE records the miss without returning, hence the empty string, on which the caller's
  // HasSubstr checks fail too.
  std::string pageOf(const std::string& name) {
    for (Command* c : mangen::documentedCommands(root)) {
      if (mangen::pageName(*c) == name) return mangen::page(*c, info);
    }
    ADD_FAILURE() << "no page " << name;
    return {};
  }

  Command root{Spec{.use = "prog", .shortHelp = "根命令"}};
  std::string format;
  std::int64_t limit = 0;
  bool dryRun = false;
  std::vector<std::string> names;
  std::string secret;
  mangen::PageInfo info{.date = "2027-01-04", .source = "prog 1.2.3", .manual = "prog Manual"};
};

// grp is added before the completion commands yet listed after them, because siblings are ordered
// by name; a command comes before its own children.
TEST_F(SmallTree, PagesForEveryAvailableCommandButHelpAndHiddenOnes) {
  std::vector<std::string> pages;
  for (Command* c : mangen::documentedCommands(root)) pages.push_back(mangen::pageName(*c));
  EXPECT_THAT(pages, ElementsAre("prog", "prog-completion", "prog-completion-bash",
                                 "prog-completion-fish", "prog-completion-powershell",
                                 "prog-completion-zsh", "prog-grp", "prog-grp-sub"));
}

TEST_F(SmallTree, CommandPageHasEverySection) {
  const std::string page = pageOf("prog-grp-sub");
  EXPECT_THAT(page, HasSubstr(".TH \"PROG\\-GRP\\-SUB\" \"1\" \"2027\\-01\\-04\" \"prog 1.2.3\" "
                              "\"prog Manual\"\n"));
  EXPECT_THAT(page, HasSubstr(".SH NAME\nprog\\-grp\\-sub \\- 子命令\n"));
  EXPECT_THAT(page, HasSubstr(".SH SYNOPSIS\n.nf\n\\fBprog grp sub\\fR <id> [flags]\n.fi\n"));
  // Long help kept line for line; the line starting with a dot is text.
  EXPECT_THAT(page, HasSubstr(".SH DESCRIPTION\n.nf\n第一段。\n\\&.第二行以点开头\n.sp\n"
                              "  缩进的示例 \\-\\-x\n.fi\n"));
  EXPECT_THAT(page, HasSubstr(".TP\n\\fB\\-\\-limit\\fR \\fIint\\fR\n.nf\n最多条数\n"
                              "(type int, default 50)\n.fi\n"));
  EXPECT_THAT(page, HasSubstr(".TP\n\\fB\\-\\-dry\\-run\\fR\n.nf\n只打印请求\n"
                              "(type bool, default false)\n.fi\n"));
  EXPECT_THAT(page, HasSubstr("\\fB\\-\\-names\\fR \\fIstrings\\fR\n.nf\n名称列表\n"
                              "(type strings, repeatable, comma\\-separated, default [])\n"));
  // The fixture declares no help flag; page() adds it before it collects the flags.
  EXPECT_THAT(page, HasSubstr("\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"));
  EXPECT_THAT(page, Not(HasSubstr("secret")));
  // --format is declared on root, two levels up, so sub shows it as inherited. Its default is
  // quoted because it is a text flag.
  EXPECT_THAT(page, HasSubstr(".SH GLOBAL OPTIONS\n.TP\n\\fB\\-f\\fR, \\fB\\-\\-format\\fR "
                              "\\fIstring\\fR\n.nf\n输出格式\n(type string, default \"json\")\n"));
  EXPECT_THAT(page, HasSubstr(".SH EXAMPLES\n.nf\n  prog grp sub 1 \\-\\-limit 5\n.fi\n"));
  EXPECT_THAT(page, HasSubstr(".SH SEE ALSO\n\\fBprog\\-grp\\fR(1)\n"));
}

// The Spec of grp sets no run, yet a [flags] line is expected beside the [command] line, so the
// finished tree has to report the group as runnable.
TEST_F(SmallTree, GroupPageListsAliasesSubcommandsAndLinksBothWays) {
  const std::string page = pageOf("prog-grp");
  EXPECT_THAT(page, HasSubstr(".SH SYNOPSIS\n.nf\n\\fBprog grp\\fR [flags]\n\\fBprog grp\\fR "
                              "[command]\n.fi\n"));
  EXPECT_THAT(page, HasSubstr(".SH ALIASES\n.nf\ngrp, g\n.fi\n"));
  EXPECT_THAT(page, HasSubstr(".SH COMMANDS\n.TP\n\\fBsub\\fR\n.nf\n子命令\n.fi\n"));
  EXPECT_THAT(page, HasSubstr(".SH SEE ALSO\n\\fBprog\\fR(1),\n\\fBprog\\-grp\\-sub\\fR(1)\n"));
  const std::string rootPage = pageOf("prog");
  EXPECT_THAT(rootPage, Not(HasSubstr("__internal")));
  // Matches the bold entry a help command would get, not the flag, which is written
  // \fB\-\-help\fR.
  EXPECT_THAT(rootPage, Not(HasSubstr("\\fBhelp\\fR")));
  // root has no parent to inherit from, so its persistent --format goes under OPTIONS.
  EXPECT_THAT(rootPage, Not(HasSubstr("GLOBAL OPTIONS")));
}

}  // namespace
