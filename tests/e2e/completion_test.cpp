// The generated completion scripts, loaded into real shells.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e/harness.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Tests that something exists at the path, not that it can be executed. That suits the
// bash-completion file, which is sourced and needs no execute permission.
bool haveProgram(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

// Splits text at line feeds and drops empty lines, so "a\n\nb\n" gives {"a", "b"}. Tests that use
// it can't tell whether a shell printed blank lines.
Strings lines(const std::string& text) {
  Strings out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // A last line without a line feed ends at the end of the text. pos then becomes size + 1,
    // which also ends the loop.
    if (nl == std::string::npos) nl = text.size();
    if (nl > pos) out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

class Completion : public ::testing::Test {
 protected:
  // Generates the script for a shell, saves it in the test's folder and returns the path to
  // source. The check is an EXPECT because gtest's ASSERT macros can't be used in a function that
  // returns a value.
  std::string script(const std::string& shell) {
    auto r = zrtest::runZururirodo({"completion", shell});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return dir.write("completion." + shell, r.out);
  }
  // gtest builds a new fixture object for each test, so scripts written by one test don't reach
  // another.
  zrtest::TempDir dir;
};

// COMPREPLY for the command line typed so far (the cursor at its end).
// bash-completion's word splitting is used when installed, else bash's own.
Strings bashComplete(const std::string& scriptPath, const std::string& line, bool withBashCompletion) {
  std::string prelude =
      withBashCompletion ? "source /usr/share/bash-completion/bash_completion\n" : "";
  // Does by hand what bash does on Tab. read drops the trailing blank, so "batch " gives two
  // words, tool and batch; the next line then adds an empty third one and COMP_CWORD becomes 2.
  // Without it, the cursor would seem to be still on "batch". For "bat" there are two words and
  // COMP_CWORD is 1.
  std::string program = prelude + "source \"$1\"\n" +
                        "COMP_LINE=\"$2\"; COMP_POINT=${#COMP_LINE}\n"
                        "read -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
                        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
                        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                        "_zururirodo_completion\n"
                        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  // The word after the program text becomes $0, so the script path is $1 and the typed line $2.
  // Passing them as arguments keeps them out of the shell source, where they would need quoting.
  auto r = zrtest::runProcess({"/bin/bash", "-c", program, "bash", scriptPath,
                               zrtest::zururirodoPath() + " " + line});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // With an empty COMPREPLY, printf still prints one empty line. lines() drops it, which is what
  // lets the IsEmpty check below hold.
  return lines(r.out);
}

TEST_F(Completion, BashCompletesCommandsSubcommandsAliasesAndFlags) {
  std::string path = script("bash");
  // Plain bash is tested on every machine; the second mode is added where bash-completion is
  // installed.
  std::vector<bool> modes = {false};
  if (haveProgram("/usr/share/bash-completion/bash_completion")) modes.push_back(true);
  for (bool withBC : modes) {
    SCOPED_TRACE(withBC ? "with bash-completion" : "plain bash");
    EXPECT_THAT(bashComplete(path, "bat", withBC), ElementsAre("batch"));
    EXPECT_THAT(bashComplete(path, "batch ", withBC), ElementsAre("offline", "online"));
    EXPECT_THAT(bashComplete(path, "fetch --st", withBC), ElementsAre("--stdin"));
    // An alias must offer the subcommands of the group it stands for.
    EXPECT_THAT(bashComplete(path, "acc ", withBC),
                ElementsAre("create", "delete", "edit", "priority"));
    // The typed letters don't begin business-dict, so the alias that they do begin is offered.
    EXPECT_THAT(bashComplete(path, "biz", withBC), ElementsAre("biz-dict"));
    EXPECT_THAT(bashComplete(path, "help ba", withBC), ElementsAre("batch"));
    // Both positionals given: nothing more to offer.
    EXPECT_THAT(bashComplete(path, "fetch GET /x ", withBC), IsEmpty());
  }
}

TEST_F(Completion, CompleteRequestProtocol) {
  auto r = zrtest::runZururirodo({"__complete", "batch", "on"});
  EXPECT_EQ(r.exitCode, 0);
  // A candidate line is the name, a tab and the description. The last line is a colon and a number
  // that tells the shell script how to go on; it differs between this case and the file-name case
  // below.
  EXPECT_EQ(r.out, "online\t批量上线指标草稿\n:4\n");
  auto noDesc = zrtest::runZururirodo({"__completeNoDesc", "fetch", "--file", ""});
  EXPECT_EQ(noDesc.out, ":0\n");  // a flag value: the shell completes file names
  // --stdin is already on the line and isn't offered again, while the global --format is listed
  // beside the command's own flags.
  auto given = zrtest::runZururirodo({"__complete", "fetch", "--stdin", "--"});
  EXPECT_EQ(given.out, "--file\t从文件读取请求体\n--help\thelp for fetch\n--format\t输出格式: json；"
                       "business-dict list/get 额外支持 table\n:4\n");
}

TEST_F(Completion, ZshCompletesThroughDescribe) {
  if (!haveProgram("/usr/bin/zsh")) GTEST_SKIP() << "zsh not installed";
  std::string path = script("zsh");
  // _describe and _files stand in for the completion system: they print
  // what would be offered.
  std::string program =
      "compdef() { :; }\n"
      "_describe() { local name=$4; print -rl -- \"${(@P)name}\"; }\n"
      "_files() { print FILES; }\n"
      "source \"$1\"\n"
      "words=(\"$2\" batch \"\"); CURRENT=3; _zururirodo\n"
      "words=(\"$2\" fetch --st); CURRENT=3; _zururirodo\n"
      "words=(\"$2\" template normalize \"\"); CURRENT=4; _zururirodo\n";
  // -f keeps the user's startup files out. CURRENT counts from 1 in zsh, so with words of tool,
  // batch and an empty string, 3 points at the empty word being completed.
  auto r = zrtest::runProcess({"/usr/bin/zsh", "-f", "-c", program, "zsh", path,
                               zrtest::zururirodoPath()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The results follow the order of the three calls: two subcommands, one flag, then FILES from
  // the stubbed _files. _describe takes name and description joined by a colon.
  EXPECT_THAT(lines(r.out), ElementsAre("offline:批量下线指标", "online:批量上线指标草稿",
                                        "--stdin:从 stdin 读取请求体", "FILES"));
}

TEST_F(Completion, FishCompletesCommandsAndFallsBackToFiles) {
  if (!haveProgram("/usr/bin/fish")) GTEST_SKIP() << "fish not installed";
  std::string path = script("fish");
  // The file has to exist before fish starts, since the third request expects its name from the
  // disk.
  dir.write("files/report.json", "{}");
  std::string program = "source $argv[1]\n"
                        "complete -C'zururirodo bat'\n"
                        "complete -C'zururirodo fetch --st'\n"
                        "complete -C'zururirodo template explain-error files/rep'\n";
  std::string bin = zrtest::zururirodoPath();
  // The completed lines name the tool without a path, so its folder goes first in PATH. HOME
  // points to the temporary folder, away from the user's own, and cwd makes the relative
  // "files/rep" resolve there.
  std::string binDir = bin.substr(0, bin.rfind('/'));
  auto r = zrtest::runProcess(
      {"/usr/bin/fish", "--no-config", "-c", program, path},
      {.env = {"PATH=" + binDir + ":/usr/bin:/bin", "HOME=" + dir.path()}, .cwd = dir.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(lines(r.out), ElementsAre("batch\t批量上线或下线指标", "--stdin\t从 stdin 读取请求体",
                                        "files/report.json"));
}

TEST_F(Completion, EveryShellScriptCallsTheCompleteRequest) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    auto r = zrtest::runZururirodo({"completion", shell});
    EXPECT_EQ(r.exitCode, 0) << shell;
    EXPECT_NE(r.out.find("__complete"), std::string::npos) << shell;
    auto noDesc = zrtest::runZururirodo({"completion", shell, "--no-descriptions"});
    // "__completeNoDesc" contains "__complete", so this second search is the one that tells the
    // two kinds of script apart.
    EXPECT_NE(noDesc.out.find("__completeNoDesc"), std::string::npos) << shell;
  }
  if (haveProgram("/usr/bin/zsh")) {
    // -n makes zsh parse the script without running it, which catches syntax errors without a
    // completion system.
    auto r = zrtest::runProcess({"/usr/bin/zsh", "-n", script("zsh")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

}  // namespace
