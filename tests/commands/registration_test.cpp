// Each command's flags and arguments land in its options record: command
// lines parsed with a replacement run function that only keeps the record,
// so nothing runs and nothing is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/internal/accelerate.h"
#include "commands/internal/batch.h"
#include "commands/internal/business_dict.h"
#include "commands/internal/fetch.h"
#include "commands/internal/metric_lifecycle.h"
#include "commands/internal/metric_tree.h"
#include "commands/internal/project_dir.h"
#include "commands/internal/public_dim.h"
#include "commands/internal/template_commands.h"

namespace zururirodo::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Parses sample command lines with the flags each command really declares and compares the options
// record that comes out. Every test goes through parse, which builds a throwaway root, adds the
// one command under test with a run function that copies its record, and executes the arguments.
// NewCmd is the factory shape that lets parse serve any of these commands, with O deduced from the
// factory passed in. Environment, root and command are new on each call, so a value can reach a
// later parse only through storage outside them.
template <class O>
using NewCmd = std::unique_ptr<cobrax::Command> (*)(CommandEnv&, CommandRun<O>);

// The options record the command made by newCmd gets from args, under a
// root with the tool's --format flag; nullopt when the command did not run.
template <class O>
std::optional<O> parse(NewCmd<O> newCmd, const Strings& args) {
  // env and got come before root, so they are destroyed after it: the command added to root holds
  // a run function with a reference to got, and its factory was handed env by reference.
  CommandEnv env;
  std::optional<O> got;
  cobrax::Command root(cobrax::Spec{.use = "zururirodo"});
  std::string format;
  // A persistent flag on the root is accepted after the subcommand name too, as in "list ... -f
  // table". Its default, json, is what a record's format holds when the line has no -f.
  root.persistentFlags().textVar(&format, "format", 'f', "json", "");
  root.addCommand(newCmd(env, [&got](const O& opts, CommandEnv&) -> Status {
    // Copied, because opts is a reference that need not outlive this call.
    got = opts;
    return {};
  }));
  std::ostringstream out, err;
  root.setOut(out);
  root.setErr(err);
  auto [cmd, status] = root.ExecuteC(args);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a refused line is only noted
  // here; the caller's ASSERT_TRUE on the optional then stops the test before it reads an empty
  // record.
  EXPECT_TRUE(status.has_value()) << err.str();
  return got;
}

TEST(Registration, BusinessDictListTakesKeywordFlagsAndTheRootFormat) {
  auto o = parse(newBusinessDictListCmd, {"list", "销售", "--desc", "口径", "--dir-id", "d1",
                                          "--order-by", "nameAsc", "--biz-attr", "a=1,2",
                                          "--biz-attr", "b=x", "-f", "table"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->keyword, "销售");
  EXPECT_EQ(o->desc, "口径");
  EXPECT_EQ(o->dirID, "d1");
  EXPECT_EQ(o->orderBy, "nameAsc");
  EXPECT_THAT(o->bizAttrs, ElementsAre("a=1,2", "b=x"));  // whole entries
  EXPECT_EQ(o->format, "table");
  EXPECT_EQ(o->associated, std::nullopt);

  // --associated only counts when given, false included.
  o = parse(newBusinessDictListCmd, {"list", "--associated=false"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->associated, std::optional<bool>(false));
  // This line gives neither --order-by nor -f, so these two checks pin the defaults that the first
  // line overrode.
  EXPECT_EQ(o->orderBy, "utimeDesc");
  EXPECT_EQ(o->format, "json");
}

TEST(Registration, AccelerateBodyFlagsAndPositional) {
  // --dim splits at commas and also adds up over repeats, so two flags give three names. --set
  // keeps "a=1,2" as one entry, since the comma there belongs to the value.
  auto o = parse(newAccelerateCreateCmd,
                 {"create", "m1", "--ds-id", "ds", "--dim", "省份,城市", "--dim", "门店", "--set",
                  "a=1,2", "--filter-json", "null", "--dry-run"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->metricID, "m1");
  EXPECT_EQ(o->body.dsID, "ds");
  EXPECT_THAT(o->body.dims, ElementsAre("省份", "城市", "门店"));  // comma-split flag
  EXPECT_THAT(o->body.set, ElementsAre("a=1,2"));
  EXPECT_EQ(o->body.filterJSON, "null");
  EXPECT_TRUE(o->dryRun);

  // --stdin lands in the nested body record, --replace and --dry-run on the edit record itself.
  // Nothing is read from an input stream, because that would be the run function's work.
  auto edit = parse(newAccelerateEditCmd, {"edit", "acc1", "--replace", "--stdin"});
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->id, "acc1");
  EXPECT_TRUE(edit->replace);
  EXPECT_TRUE(edit->body.stdinBody);
  EXPECT_FALSE(edit->dryRun);

  auto priority = parse(newAcceleratePriorityCmd,
                        {"priority", "m1", "--priority", "a=1", "--priority", "b=2"});
  ASSERT_TRUE(priority);
  EXPECT_EQ(priority->metricID, "m1");
  EXPECT_THAT(priority->priorities, ElementsAre("a=1", "b=2"));
}

TEST(Registration, OptionalNameOfMetricTreeCreate) {
  // A missing name is nullopt and not empty text, so the run function can tell "no name given"
  // from a name that is blank.
  auto unnamed = parse(newMetricTreeCreateCmd, {"create", "--metric-id", "m1"});
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, std::nullopt);
  EXPECT_EQ(unnamed->metricID, "m1");
  auto named = parse(newMetricTreeCreateCmd, {"create", "销售树", "--parent-dir-id", "td1"});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, std::optional<std::string>("销售树"));
  EXPECT_EQ(named->parentDirID, "td1");

  auto rename = parse(newMetricTreeRenameCmd, {"rename", "t1", " 新名 ", "--dry-run"});
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->id, "t1");
  EXPECT_EQ(rename->name, " 新名 ");  // trimmed by the run function, not here
  EXPECT_TRUE(rename->dryRun);
}

TEST(Registration, EachCommandHasItsOwnRecord) {
  // Commands that once shared one --set and --dry-run variable: a value given
  // to one command is not seen by another.
  auto edit = parse(newMetricEditCmd, {"edit", "m1", "--set", "a=1", "--set", "b=2", "--replace",
                                       "--confirm", "--dry-run"});
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->id, "m1");
  EXPECT_THAT(edit->body.set, ElementsAre("a=1", "b=2"));
  EXPECT_TRUE(edit->replace && edit->confirm && edit->dryRun);
  // Parsed after the edit line on purpose: storage shared by the two commands would still hold
  // a=1, b=2 and the true switches here, and the two checks below would fail.
  auto create = parse(newMetricCreateCmd, {"create", "--file", "m.json"});
  ASSERT_TRUE(create);
  EXPECT_EQ(create->body.file, "m.json");
  EXPECT_THAT(create->body.set, IsEmpty());
  EXPECT_FALSE(create->dryRun || create->confirm);
}

TEST(Registration, OtherCommands) {
  auto fetch = parse(newFetchCmd, {"fetch", "post", " /x ", "--stdin"});
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->method, "post");  // as given; the run function checks and cases it
  EXPECT_EQ(fetch->path, " /x ");
  EXPECT_TRUE(fetch->stdinBody);

  auto online = parse(newBatchOnlineCmd, {"online", "--id", "a", "--id", "b", "--confirm"});
  ASSERT_TRUE(online);
  EXPECT_THAT(online->ids, ElementsAre("a", "b"));
  EXPECT_TRUE(online->confirm);

  // Number flags honour a base prefix: 0x10 is 1*16 + 0 = 16. The keyword left out is plain empty
  // text here, unlike the optional name of the metric tree.
  auto list = parse(newPublicDimListCmd, {"list", "--limit", "0x10", "--offset", "5"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->limit, 16);
  EXPECT_EQ(list->offset, 5);
  EXPECT_EQ(list->keyword, "");

  auto dir = parse(newDirCreateCmd, {"dir-create", "新目录", "--project-name", "经营",
                                     "--parent-dir-id", "d1"});
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->name, "新目录");
  EXPECT_EQ(dir->projectName, "经营");
  EXPECT_EQ(dir->parentDirID, "d1");

  // output holds json-v1 whether or not the flag was typed, so outputGiven carries the difference.
  // The second parse types the default value itself and must still set it, because --output
  // without --check-only is refused even for json-v1.
  auto normalize = parse(newTemplateNormalizeCmd,
                         {"normalize", "in.xlsx", "--out", "o.xlsx", "--check-only"});
  ASSERT_TRUE(normalize);
  EXPECT_EQ(normalize->input, "in.xlsx");
  EXPECT_EQ(normalize->out, "o.xlsx");
  EXPECT_TRUE(normalize->checkOnly);
  EXPECT_EQ(normalize->output, "json-v1");
  EXPECT_FALSE(normalize->outputGiven);
  normalize = parse(newTemplateNormalizeCmd, {"normalize", "in.xlsx", "--output", "json-v1"});
  ASSERT_TRUE(normalize);
  EXPECT_TRUE(normalize->outputGiven);

  // Both ways to choose a format may stand on one line and are recorded apart; no conflict is
  // reported while parsing.
  auto explain = parse(newTemplateExplainErrorCmd, {"explain-error", "r.json", "--json", "-f", "table"});
  ASSERT_TRUE(explain);
  EXPECT_EQ(explain->report, "r.json");
  EXPECT_TRUE(explain->json);
  EXPECT_EQ(explain->format, "table");
}

}  // namespace
}  // namespace zururirodo::commands
