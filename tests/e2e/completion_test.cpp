// The generated completion scripts, loaded into real shells.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "e2e/harness.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Tests only that the path exists, not that it can be run, so it serves both for shells and for
// the bash-completion file, which is sourced rather than executed.
bool haveProgram(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

// Blank lines are dropped and a last line without a newline is kept: "a\n\nb" gives {"a", "b"}.
// Dropping blanks matters to bashComplete, whose printf still prints one empty line when COMPREPLY
// is empty; that line must become an empty list for the IsEmpty check to hold.
Strings lines(const std::string& text) {
  Strings out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // With no newline left, the end of the text acts as one; pos then becomes size + 1, which ends
    // the loop.
    if (nl == std::string::npos) nl = text.size();
    if (nl > pos) out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

class Completion : public ::testing::Test {
 protected:
  // The script comes from the binary under test, so each shell loads what users would get. A
  // failed run is reported but does not stop the test, and whatever was printed is still written
  // to the file.
  std::string script(const std::string& shell) {
    auto r = zrtest::runZururirodo({"completion", shell});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return dir.write("completion." + shell, r.out);
  }
  // GoogleTest builds a new fixture for each test, so scripts and sample files written here never
  // carry over from one test to the next.
  zrtest::TempDir dir;
};

// COMPREPLY for the command line typed so far (the cursor at its end).
// bash-completion's word splitting is used when installed, else bash's own.
Strings bashComplete(const std::string& scriptPath, const std::string& line, bool withBashCompletion) {
  std::string prelude =
      withBashCompletion ? "source /usr/share/bash-completion/bash_completion\n" : "";
  // Plays the part of the shell: it fills the COMP_ variables, calls the completion function and
  // prints its reply. `read` discards trailing blanks, so a line ending in a space gets an
  // explicit empty word: "<binary> batch " becomes three words with COMP_CWORD 2. Splitting is on
  // whitespace with no regard for quotes, so neither the binary's path nor a typed path may
  // contain spaces.
  std::string program = prelude + "source \"$1\"\n" +
                        "COMP_LINE=\"$2\"; COMP_POINT=${#COMP_LINE}\n"
                        "read -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
                        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
                        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                        "_zururirodo_completion\n"
                        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  // After -c, the argument "bash" fills $0, which makes the script path $1 and the typed line $2.
  // Passing them as arguments avoids quoting them inside the program text.
  auto r = zrtest::runProcess({"/bin/bash", "-c", program, "bash", scriptPath,
                               zrtest::zururirodoPath() + " " + line});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return lines(r.out);
}

TEST_F(Completion, BashCompletesCommandsSubcommandsAliasesAndFlags) {
  std::string path = script("bash");
  // Plain bash is tested on every machine; the second mode is added only where bash-completion is
  // installed.
  std::vector<bool> modes = {false};
  if (haveProgram("/usr/share/bash-completion/bash_completion")) modes.push_back(true);
  for (bool withBC : modes) {
    SCOPED_TRACE(withBC ? "with bash-completion" : "plain bash");
    EXPECT_THAT(bashComplete(path, "bat", withBC), ElementsAre("batch"));
    // The trailing space puts the cursor on a new, empty word, so every subcommand is listed.
    // Without it, "batch" itself would be the word to complete.
    EXPECT_THAT(bashComplete(path, "batch ", withBC), ElementsAre("offline", "online"));
    EXPECT_THAT(bashComplete(path, "fetch --st", withBC), ElementsAre("--stdin"));
    EXPECT_THAT(bashComplete(path, "acc ", withBC),
                ElementsAre("create", "delete", "edit", "priority"));
    EXPECT_THAT(bashComplete(path, "biz", withBC), ElementsAre("biz-dict"));
    EXPECT_THAT(bashComplete(path, "help ba", withBC), ElementsAre("batch"));
    // Both positionals given: nothing more to offer.
    EXPECT_THAT(bashComplete(path, "fetch GET /x ", withBC), IsEmpty());
  }
}

TEST_F(Completion, CompleteRequestProtocol) {
  // The last argument is the word under the cursor. The reply has one candidate per line, a tab
  // before its description, then a colon and a directive number telling the shell script what to
  // do next.
  auto r = zrtest::runZururirodo({"__complete", "batch", "on"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "online\t批量上线指标草稿\n:4\n");
  auto noDesc = zrtest::runZururirodo({"__completeNoDesc", "fetch", "--file", ""});
  EXPECT_EQ(noDesc.out, "json\n:8\n");  // a flag value: file names ending in .json
  auto anyFile = zrtest::runZururirodo({"__completeNoDesc", "create", "--set", ""});
  EXPECT_EQ(anyFile.out, ":0\n");  // a free value: the shell completes file names
  // --stdin is already on the line, so the expected list leaves it out.
  auto given = zrtest::runZururirodo({"__complete", "fetch", "--stdin", "--"});
  EXPECT_EQ(given.out, "--file\t从文件读取请求体\n--help\thelp for fetch\n--format\t输出格式: json；"
                       "business-dict list/get 额外支持 table\n:4\n");
}

TEST_F(Completion, FlagValuesAndFileArguments) {
  struct Case {
    std::vector<std::string> words;  // the last one is under the cursor
    std::string out;
  } cases[] = {
      // Fixed choices, filtered by what is typed; no file names.
      {{"template", "schema", "--type", ""}, "atomic\ncomposite\nall\n:4\n"},
      {{"template", "init", "--type", "c"}, "composite\n:4\n"},
      {{"template", "init", "--type=a"}, "--type=atomic\n:4\n"},
      {{"-f", ""}, "json\ntable\n:4\n"},
      {{"biz-dict", "list", "--format", "t"}, "table\n:4\n"},
      {{"template", "normalize", "m.xlsx", "--output", ""}, "json-v1\n:4\n"},
      {{"public-dim", "list", "--order-by", "utime"}, "utimeDesc\nutimeAsc\n:4\n"},
      {{"template", "schema", "--type", "x"}, ":4\n"},
      // File names by extension (directive 8: the items are extensions).
      {{"template", "normalize", ""}, "xlsx\nxlsm\nxls\ncsv\n:8\n"},
      {{"template", "normalize", "m.xlsx", "--out", ""}, "xlsx\n:8\n"},
      {{"template", "normalize", "m.xlsx", "--report", ""}, "json\n:8\n"},
      {{"template", "explain-error", ""}, "json\n:8\n"},
      {{"create", "--file", ""}, "json\n:8\n"},
      {{"batch", "online", "--file", ""}, "json\n:8\n"},
      // The one argument given: nothing more.
      {{"template", "explain-error", "r.json", ""}, ":4\n"},
  };
  // The expected text is the whole output, directive line included. A choice with no match still
  // prints ":4", and for "--type=a" the candidate repeats "--type=" because the flag and its value
  // are one word.
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"__completeNoDesc"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    auto r = zrtest::runZururirodo(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.words);
  }
}

// notes.txt must not be offered for either command. The folder sub is offered so that the user can
// go down into it, but d.xlsx inside it is not listed yet.
TEST_F(Completion, BashOffersFilesWithTheExtensionsAndFolders) {
  std::string path = script("bash");
  dir.write("w/a.xlsx", "x");
  dir.write("w/b.csv", "x");
  dir.write("w/c.json", "{}");
  dir.write("w/notes.txt", "x");
  dir.write("w/sub/d.xlsx", "x");
  std::vector<bool> modes = {false};
  if (haveProgram("/usr/share/bash-completion/bash_completion")) modes.push_back(true);
  for (bool withBC : modes) {
    SCOPED_TRACE(withBC ? "with bash-completion" : "plain bash");
    // ElementsAre also checks order, so the names are sorted where several extensions match. The
    // later checks compare unsorted output; "atomic", "composite", "all" must keep the command's
    // own order.
    auto sorted = [](Strings v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_THAT(sorted(bashComplete(path, "template normalize " + dir.file("w/"), withBC)),
                ElementsAre(dir.file("w/a.xlsx"), dir.file("w/b.csv"), dir.file("w/sub")));
    EXPECT_THAT(bashComplete(path, "template explain-error " + dir.file("w/"), withBC),
                ElementsAre(dir.file("w/c.json"), dir.file("w/sub")));
    EXPECT_THAT(bashComplete(path, "template schema --type ", withBC),
                ElementsAre("atomic", "composite", "all"));
  }
}

// The stubs are defined before the script is sourced, so no real completion system has to be
// loaded. zsh arrays count from 1: CURRENT=3 points at the third entry of words, where the binary
// is the first.
TEST_F(Completion, ZshCompletesThroughDescribe) {
  if (!haveProgram("/usr/bin/zsh")) GTEST_SKIP() << "zsh not installed";
  std::string path = script("zsh");
  // _describe and _files stand in for the completion system: they print
  // what would be offered.
  std::string program =
      "compdef() { :; }\n"
      "_describe() { local name=$4; print -rl -- \"${(@P)name}\"; }\n"
      "_files() { print -r -- FILES \"$@\"; }\n"  // with its glob for file arguments
      "source \"$1\"\n"
      "words=(\"$2\" batch \"\"); CURRENT=3; _zururirodo\n"
      "words=(\"$2\" fetch --st); CURRENT=3; _zururirodo\n"
      "words=(\"$2\" template normalize \"\"); CURRENT=4; _zururirodo\n";
  // -f skips the user's own startup files, which could otherwise define functions that change the
  // result.
  auto r = zrtest::runProcess({"/usr/bin/zsh", "-f", "-c", program, "zsh", path,
                               zrtest::zururirodoPath()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Three calls give four lines: two subcommands, one flag, then one _files call whose glob is
  // built from the extension list. Here a colon, not a tab, separates a candidate from its
  // description.
  EXPECT_THAT(lines(r.out), ElementsAre("offline:批量下线指标", "online:批量上线指标草稿",
                                        "--stdin:从 stdin 读取请求体",
                                        "FILES -g *.(xlsx|xlsm|xls|csv)"));
}

TEST_F(Completion, FishCompletesCommandsAndFallsBackToFiles) {
  if (!haveProgram("/usr/bin/fish")) GTEST_SKIP() << "fish not installed";
  std::string path = script("fish");
  dir.write("files/report.json", "{}");
  std::string program = "source $argv[1]\n"
                        "complete -C'zururirodo bat'\n"
                        "complete -C'zururirodo fetch --st'\n"
                        "complete -C'zururirodo template explain-error files/rep'\n";
  std::string bin = zrtest::zururirodoPath();
  // The fish lines use the bare command name, so the binary's folder goes first in PATH:
  // "/b/zururirodo" gives "/b". This relies on the path containing a slash.
  std::string binDir = bin.substr(0, bin.rfind('/'));
  // The working folder must be the temporary one because "files/rep" is relative. HOME points
  // there too, which keeps fish away from the real user's files.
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
    // "__complete" alone would also match the longer name, so searching for the full
    // "__completeNoDesc" is what shows that the flag took effect.
    auto noDesc = zrtest::runZururirodo({"completion", shell, "--no-descriptions"});
    EXPECT_NE(noDesc.out.find("__completeNoDesc"), std::string::npos) << shell;
  }
  // A plain condition instead of GTEST_SKIP, since the checks above have already run and should
  // count. With -n zsh parses the script without executing it, so no stubs are needed.
  if (haveProgram("/usr/bin/zsh")) {
    auto r = zrtest::runProcess({"/usr/bin/zsh", "-n", script("zsh")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

}  // namespace
