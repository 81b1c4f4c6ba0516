// Flag parsing, argument rules and command resolution of the tree layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cobrax/cobrax.h"
#include "cobrax/internal/goparse.h"

namespace zururirodo::cobrax {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// A small tree shaped like the real one: a persistent -f/--format on the
// root, a group with subcommands, leaf commands of each argument rule.
struct Tree {
  // The constructor builds the whole tree. Its body runs after the other members exist, so flags
  // and streams can be bound to them; the tree must not be used once the fixture is gone.
  Tree() : root(std::make_unique<Command>(Spec{.use = "app", .shortHelp = "the app"})) {
    root->setOut(out);
    root->setErr(err);
    root->persistentFlags().textVar(&format, "format", 'f', "json", "output format");
    // Runs after flags and arguments have been accepted and before the handler. Setting
    // silenceUsage here means that earlier errors are followed by the usage text and later ones
    // are not.
    root->persistentPreRun = [this](Command& cmd, const Args&) -> Status {
      cmd.root().silenceUsage = true;
      // The path of the command being run. An empty value after exec() proves that the hook was
      // never reached.
      preRunPath = cmd.CommandPath();
      return {};
    };
    Command& leaf = root->add(Spec{.use = "leaf <a> <b>",
                                   .shortHelp = "two args",
                                   .args = exactArgs(2),
                                   .run = record()});
    leaf.flags().textVar(&text, "text", 't', "", "a text");
    // The shorthands o and n can be written together: in "-on 12" the switch takes no value, so
    // the parser goes on to n, which does.
    leaf.flags().switchVar(&on, "on", 'o', false, "a switch");
    leaf.flags().switchVar(&other, "other", 'x', false, "another switch");
    // The default is 7 and not 0, so a test can tell a number left alone from one that was set.
    leaf.flags().intVar(&number, "number", 'n', 7, "a number");
    // --set keeps each value whole, while --dim splits each value like a CSV record. Having both
    // on one command lets one call show the difference.
    leaf.flags().textArrayVar(&array, "set", "repeatable");
    leaf.flags().textSliceVar(&slice, "dim", "comma list");
    Command& group = root->add(Spec{.use = "group", .aliases = {"grp", "g"}, .shortHelp = "a group"});
    // "online" and "offline" share their first letter, so the word "o" must suggest both.
    group.add(Spec{.use = "online", .shortHelp = "on", .args = noArgs(), .run = record()});
    group.add(Spec{.use = "offline", .shortHelp = "off", .args = noArgs(), .run = record()});
    root->add(Spec{.use = "most [k]", .shortHelp = "at most one", .args = maximumNArgs(1),
                   .run = record()});
    // Its arguments are fine and its handler fails, which gives an error from after the hook,
    // unlike flag and argument errors.
    root->add(Spec{.use = "failing", .shortHelp = "fails", .args = noArgs(),
                   .run = [](Command&, const Args&) -> Status { return fail("handler broke"); }});
    // Has to follow the adding, since it only reaches groups that exist at this point.
    RejectUnknownSubcommands(*root);
  }
  // Returns a handler that notes the command's path and its positionals in the fixture. An empty
  // ran therefore means that no recording handler was called. The handler keeps a pointer to the
  // fixture.
  RunFunc record() {
    return [this](Command& cmd, const Args& args) -> Status {
      ran = cmd.CommandPath();
      gotArgs = args;
      return {};
    };
  }
  // Returns the command that was resolved, which still belongs to the tree, together with the
  // outcome. Flag values stay in the fixture between calls, so the tests use one fixture for each
  // command line.
  std::pair<Command*, Status> exec(const Strings& args) { return root->ExecuteC(args); }

  std::unique_ptr<Command> root;
  std::ostringstream out, err;
  std::string format, text, ran, preRunPath;
  bool on = false, other = false;
  std::int64_t number = 0;
  Strings array, slice, gotArgs;
};

TEST(Parse, FlagFormsAndPositionalsInAnyOrder) {
  struct Case {
    Strings args;
    std::string text;
    bool on;
    std::int64_t number;
    Strings positionals;
  };
  // "0x1F" is read by its prefix as 1*16 + 15 = 31, and "-1_000" may hold an underscore between
  // digits. After "--" the word "--text" is a positional, and a lone "-" is always one. A flag
  // that needs a value takes the next word even if it looks like a flag.
  const Case cases[] = {
      {{"leaf", "a", "b", "--text=v"}, "v", false, 7, {"a", "b"}},
      {{"leaf", "--text", "v", "a", "b"}, "v", false, 7, {"a", "b"}},
      {{"leaf", "a", "-t", "v", "b"}, "v", false, 7, {"a", "b"}},
      {{"leaf", "-tv", "a", "b"}, "v", false, 7, {"a", "b"}},
      {{"leaf", "-t=v", "a", "b"}, "v", false, 7, {"a", "b"}},
      {{"leaf", "a", "b", "--text="}, "", false, 7, {"a", "b"}},
      {{"leaf", "-on", "12", "a", "b"}, "", true, 12, {"a", "b"}},      // grouped: -o then -n 12
      {{"leaf", "-on12", "a", "b"}, "", true, 12, {"a", "b"}},          // -o, then -n with 12
      {{"leaf", "--on=false", "a", "b"}, "", false, 7, {"a", "b"}},
      {{"leaf", "--number", "0x1F", "a", "b"}, "", false, 31, {"a", "b"}},
      {{"leaf", "--number=-1_000", "a", "b"}, "", false, -1000, {"a", "b"}},
      {{"leaf", "a", "--", "--text"}, "", false, 7, {"a", "--text"}},
      {{"leaf", "-", "b"}, "", false, 7, {"-", "b"}},
      {{"leaf", "--text", "--on", "a", "b"}, "--on", false, 7, {"a", "b"}},  // value taken whole
  };
  for (const Case& c : cases) {
    // A fresh tree, so a text or switch set by one case can't leak into the next.
    Tree t;
    auto [cmd, st] = t.exec(c.args);
    // The error message is only read when the check fails, which is the case in which there is an
    // error to read.
    ASSERT_TRUE(st) << ::testing::PrintToString(c.args) << ": " << st.error().message();
    // The handler has to have run; otherwise the values below could be right by default, as "" and
    // 7 are.
    EXPECT_EQ(t.ran, "app leaf");
    EXPECT_EQ(t.text, c.text) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.on, c.on) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.number, c.number) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.gotArgs, c.positionals) << ::testing::PrintToString(c.args);
  }
}

TEST(Parse, RepeatableTextKeepsCommasAndListSplitsThem) {
  Tree t;
  // The two --set values stay whole, commas included. The first --dim gives two entries; the
  // second gives "a,b", whose quotes protect the comma, and "c"; the empty one adds none. That
  // makes four, as values add up across repeats.
  auto [cmd, st] = t.exec({"leaf", "a", "b", "--set", "x=1,2", "--set=y=3", "--dim", "省份,城市",
                           "--dim", "\"a,b\",c", "--dim="});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_THAT(t.array, ElementsAre("x=1,2", "y=3"));
  EXPECT_THAT(t.slice, ElementsAre("省份", "城市", "a,b", "c"));
}

TEST(Parse, FlagGivenTest) {
  Tree t;
  auto [cmd, st] = t.exec({"leaf", "--on=false", "a", "b", "-f", "json"});
  ASSERT_TRUE(st);
  // The question is whether the flag was given, not whether its value differs: --on=false equals
  // the default and still counts.
  EXPECT_TRUE(cmd->flagChanged("on"));
  EXPECT_TRUE(cmd->flagChanged("format"));  // inherited, given with its default value
  EXPECT_FALSE(cmd->flagChanged("text"));
  // Asking for a name that was never registered gives false and is not an error.
  EXPECT_FALSE(cmd->flagChanged("no-such-flag"));
}

TEST(Parse, PersistentFlagWorksBeforeTheSubcommand) {
  Tree t;
  // To find the subcommand, the search must know that --format takes a value. Otherwise "table"
  // would be taken for the command word and rejected.
  auto [cmd, st] = t.exec({"--format", "table", "group", "online"});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(t.ran, "app group online");
  EXPECT_EQ(t.format, "table");
  Tree t2;
  // The value may be attached to the shorthand. The recorded path uses the real name "group"
  // although the alias "grp" was typed.
  auto [cmd2, st2] = t2.exec({"-ftable", "grp", "offline"});
  ASSERT_TRUE(st2);
  EXPECT_EQ(t2.ran, "app group offline");
  EXPECT_EQ(t2.format, "table");
}

TEST(Parse, FlagErrorsInTheParserWordingFollowedByUsage) {
  struct Case {
    Strings args;
    std::string message;
  };
  // In "-oq" the o is accepted as a switch, and the rest is reported as if it had been written
  // "-q". Columns count from 1, so the quote in a"b is at column 2. Twenty nines are more than a
  // 64-bit integer holds, which is a range error and not a syntax error.
  const Case cases[] = {
      {{"--version"}, "unknown flag: --version"},
      {{"leaf", "a", "b", "--nope=1"}, "unknown flag: --nope"},
      {{"leaf", "a", "b", "-q"}, "unknown shorthand flag: 'q' in -q"},
      {{"leaf", "a", "b", "-oq"}, "unknown shorthand flag: 'q' in -q"},
      {{"leaf", "a", "b", "--number", "abc"},
       "invalid argument \"abc\" for \"-n, --number\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax"},
      {{"leaf", "a", "b", "--number=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-n, --number\" flag: strconv.ParseInt: "
       "parsing \"99999999999999999999\": value out of range"},
      {{"leaf", "a", "b", "--on=maybe"},
       "invalid argument \"maybe\" for \"-o, --on\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax"},
      {{"leaf", "a", "b", "--dim", "a\"b"},
       "invalid argument \"a\\\"b\" for \"--dim\" flag: parse error on line 1, column 2: bare \" "
       "in non-quoted-field"},
      {{"leaf", "a", "b", "--text"}, "flag needs an argument: --text"},
      {{"leaf", "a", "b", "-t"}, "flag needs an argument: 't' in -t"},
      {{"leaf", "a", "b", "---x"}, "bad flag syntax: ---x"},
  };
  for (const Case& c : cases) {
    Tree t;
    auto [cmd, st] = t.exec(c.args);
    ASSERT_FALSE(st) << ::testing::PrintToString(c.args);
    EXPECT_EQ(st.error().message(), c.message);
    // The usage follows because the hook that silences it has not run yet. Only the start is
    // compared, as the rest depends on the command that was resolved.
    EXPECT_THAT(t.err.str(), StartsWith("Error: " + c.message + "\nUsage:\n"));
    EXPECT_TRUE(t.ran.empty());
    EXPECT_TRUE(t.preRunPath.empty()) << "pre-run hook must not run after a flag error";
  }
}

TEST(Parse, ArgumentRules) {
  struct Case {
    Strings args;
    std::string message;  // empty: success
  };
  // A command that takes no arguments words its error as an unknown command and quotes the word,
  // so a quote inside it is escaped. The other rules report the allowed and the received number.
  const Case cases[] = {
      {{"leaf"}, "accepts 2 arg(s), received 0"},
      {{"leaf", "a"}, "accepts 2 arg(s), received 1"},
      {{"leaf", "a", "b", "c"}, "accepts 2 arg(s), received 3"},
      {{"leaf", "a", "b"}, ""},
      {{"most"}, ""},
      {{"most", "k"}, ""},
      {{"most", "k", "l"}, "accepts at most 1 arg(s), received 2"},
      {{"group", "online", "x"}, "unknown command \"x\" for \"app group online\""},
      {{"group", "online", "a\"b"}, "unknown command \"a\\\"b\" for \"app group online\""},
  };
  for (const Case& c : cases) {
    Tree t;
    auto [cmd, st] = t.exec(c.args);
    if (c.message.empty()) {
      EXPECT_TRUE(st) << ::testing::PrintToString(c.args);
      // On success there is no error to read, so the checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(st) << ::testing::PrintToString(c.args);
    EXPECT_EQ(st.error().message(), c.message);
    // The usage shown is that of the resolved command and not of the root, which is why the
    // expected text is built from cmd.
    EXPECT_THAT(t.err.str(), StartsWith("Error: " + c.message + "\nUsage:\n  " + cmd->useLine()));
    // Argument rules are checked before the hook, so a wrong number of arguments never reaches it.
    EXPECT_TRUE(t.preRunPath.empty());
  }
}

TEST(Parse, HandlerErrorsAfterThePreRunHookHaveNoUsage) {
  Tree t;
  auto [cmd, st] = t.exec({"failing"});
  ASSERT_FALSE(st);
  // The hook has run and switched the usage off. That is why err holds just the one line below.
  EXPECT_EQ(t.preRunPath, "app failing");
  EXPECT_EQ(t.err.str(), "Error: handler broke\n");
  EXPECT_EQ(t.out.str(), "");
}

TEST(Parse, HelpFlagWinsOverArgumentChecksAndPrintsToOut) {
  Tree t;
  // "leaf" needs two arguments and gets none, yet this succeeds, because help is handled before
  // the argument rule is checked.
  auto [cmd, st] = t.exec({"leaf", "-h"});
  EXPECT_TRUE(st);
  EXPECT_EQ(cmd->name(), "leaf");
  EXPECT_THAT(t.out.str(), StartsWith("two args\n\nUsage:\n  app leaf <a> <b> [flags]\n"));
  EXPECT_EQ(t.err.str(), "");
  EXPECT_TRUE(t.ran.empty());
  // Help also comes before the hook, so code placed in the hook can't count on being run for a
  // help request.
  EXPECT_TRUE(t.preRunPath.empty());
}

TEST(Parse, RootUnknownCommandWithSuggestions) {
  struct Case {
    std::string word;
    std::string suggestions;
  };
  // At the root a word finds a suggestion by small edit distance or as a prefix, both ignoring
  // case. "zzzzzz" is neither, and then the whole suggestion block is left out, heading included.
  const Case cases[] = {
      {"lef", "\n\nDid you mean this?\n\tleaf\n"},      // distance 1
      {"LEAF", "\n\nDid you mean this?\n\tleaf\n"},     // case ignored
      {"gr", "\n\nDid you mean this?\n\tgroup\n"},      // prefix
      {"mos", "\n\nDid you mean this?\n\tmost\n"},
      {"zzzzzz", ""},
  };
  for (const Case& c : cases) {
    Tree t;
    auto [cmd, st] = t.exec({c.word});
    ASSERT_FALSE(st) << c.word;
    // The suggestions are part of the error message itself. The "Run 'app --help'" line is only
    // added when the error is printed, so it is missing from st and present in err.
    std::string msg = "unknown command \"" + c.word + "\" for \"app\"" + c.suggestions;
    EXPECT_EQ(st.error().message(), msg);
    EXPECT_EQ(t.err.str(), "Error: " + msg + "\nRun 'app --help' for usage.\n");
    // When no command word matches, the resolved command is the root.
    EXPECT_EQ(cmd, t.root.get());
  }
}

TEST(Parse, RejectUnknownSubcommandsBelowTheRoot) {
  struct Case {
    std::string word;
    std::string message;
  };
  // "o" fits both subcommands, and the suggestions are sorted, so offline comes first although
  // online was added first. For groups the "Run ..." hint belongs to the error message, unlike at
  // the root.
  const Case cases[] = {
      {"o", "unknown command \"o\" for \"app group\"\n\nDid you mean this?\n\toffline\n\tonline\n"
            "Run 'app group --help' for usage."},
      {"ONLINE", "unknown command \"ONLINE\" for \"app group\"\n\nDid you mean this?\n\tonline\n"
                 "Run 'app group --help' for usage."},
      // Only prefixes count here, not edit distance.
      {"onlin3", "unknown command \"onlin3\" for \"app group\"\nRun 'app group --help' for usage."},
  };
  for (const Case& c : cases) {
    Tree t;
    auto [cmd, st] = t.exec({"group", c.word});
    ASSERT_FALSE(st) << c.word;
    EXPECT_EQ(st.error().message(), c.message);
    // The rejection comes from a handler, which runs after the hook has silenced the usage, so
    // only the message is printed.
    EXPECT_EQ(t.err.str(), "Error: " + c.message + "\n");  // no usage
    EXPECT_TRUE(t.ran.empty()) << "must not run a subcommand";
    // The hook ran with the group's path, which shows that the unknown word was refused inside the
    // group and not while the command was being looked up.
    EXPECT_EQ(t.preRunPath, "app group");
  }
  Tree t;
  // A group called without a word is not an error: the same installed handler prints the group's
  // help to out.
  auto [cmd, st] = t.exec({"g"});
  EXPECT_TRUE(st);
  EXPECT_THAT(t.out.str(), StartsWith("a group\n\nUsage:\n  app group [flags]\n  app group [command]\n"));
}

TEST(Parse, RejectUnknownSubcommandsLeavesHandlersAlone) {
  Command root(Spec{.use = "app"});
  bool ran = false;
  // This command has both a handler and a child, so it looks like a group but must keep its own
  // handler. The lambda refers to the local ran, which outlives the call below.
  Command& own = root.add(Spec{.use = "own", .run = [&](Command&, const Args&) -> Status {
                                 ran = true;
                                 return {};
                               }});
  own.add(Spec{.use = "child", .run = [](Command&, const Args&) -> Status { return {}; }});
  // Has a child and no handler, so it is the kind of command that must receive one.
  Command& bare = root.add(Spec{.use = "bare"});
  bare.add(Spec{.use = "child", .run = [](Command&, const Args&) -> Status { return {}; }});
  RejectUnknownSubcommands(root);
  // The root has children and no handler as well, so it is given one just like bare.
  EXPECT_TRUE(root.runnable());
  EXPECT_TRUE(bare.runnable());
  // The sink only keeps output off the terminal; its content is not checked.
  std::ostringstream sink;
  root.setOut(sink);
  root.setErr(sink);
  // "x" is no child of "own". Had its handler been replaced, this would fail as an unknown
  // command; instead the word is passed to the handler as a positional, since no argument rule is
  // set.
  auto [cmd, st] = root.ExecuteC({"own", "x"});
  EXPECT_TRUE(st);
  EXPECT_TRUE(ran);
}

TEST(Parse, FlagNamedLikeASubcommandValueIsNotTakenForIt) {
  // "--format online": online is the flag's value, not a command word.
  Tree t;
  auto [cmd, st] = t.exec({"group", "--format", "online", "offline"});
  ASSERT_TRUE(st) << st.error().message();
  // If the search did not skip the value of --format, "online" would be the first word that names
  // a subcommand, and the wrong one would run.
  EXPECT_EQ(t.ran, "app group offline");
  EXPECT_EQ(t.format, "online");
}

TEST(GoParse, ParseIntMatchesGo) {
  struct Case {
    std::string in;
    std::int64_t want;
    std::string err;
  };
  // A prefix sets the base: "010" is octal 8, "0o17" is 1*8 + 7 = 15 and "0b101" is 5. "08" fails
  // because 8 is no octal digit. Underscores must stand between digits. The limits differ by sign:
  // 9223372036854775808 is accepted with a minus and is out of range without one.
  const Case cases[] = {
      {"0", 0, ""},
      {"-0", 0, ""},
      {"+12", 12, ""},
      {"010", 8, ""},
      {"0o17", 15, ""},
      {"0b101", 5, ""},
      {"0X1f", 31, ""},
      {"1_000", 1000, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"", 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"+", 0, "strconv.ParseInt: parsing \"+\": invalid syntax"},
      {"08", 0, "strconv.ParseInt: parsing \"08\": invalid syntax"},
      {"0x", 0, "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"_1", 0, "strconv.ParseInt: parsing \"_1\": invalid syntax"},
      {"1__0", 0, "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {"1_", 0, "strconv.ParseInt: parsing \"1_\": invalid syntax"},
      {" 1", 0, "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {"1.5", 0, "strconv.ParseInt: parsing \"1.5\": invalid syntax"},
  };
  for (const Case& c : cases) {
    auto got = detail::parseInt(c.in);
    if (c.err.empty()) {
      // Ends the test before a missing value is dereferenced on the next line.
      ASSERT_TRUE(got) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(GoParse, ParseBoolMatchesGo) {
  // Only these six spellings of each value are accepted; the comparison is not a general one
  // without case.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(detail::parseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(detail::parseBool(f), false) << f;
  // "tRUE" shows that mixed case is refused, and " true" that blanks are not trimmed. The empty
  // text is an error and not false.
  for (const char* bad : {"yes", "tRUE", "", " true"}) {
    auto got = detail::parseBool(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_THAT(got.error().message(), StartsWith("strconv.ParseBool: parsing \""));
  }
}

TEST(GoParse, CSVRecordMatchesGo) {
  struct Case {
    std::string in;
    Strings want;
    std::string err;
  };
  // Only the first record is returned, so "a\r\nb" gives just "a", and blank lines before it are
  // skipped. A line break inside quotes belongs to the field. An empty text gives no fields, but a
  // text of only a line break gives "EOF". An unclosed quote is reported one column past the end:
  // 4 for the three characters of "ab with its quote.
  const Case cases[] = {
      {"a,b", {"a", "b"}, ""},
      {" a , b ", {" a ", " b "}, ""},
      {"a,", {"a", ""}, ""},
      {"\"a,b\",\"c\"\"d\"", {"a,b", "c\"d"}, ""},
      {"a\r\nb", {"a"}, ""},
      {"\n\na", {"a"}, ""},
      {"\"x\ny\",z", {"x\ny", "z"}, ""},
      {"", {}, ""},
      {"a\"b", {}, "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"\"ab", {}, "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"\"a\"b", {}, "parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
      {"\n", {}, "EOF"},
  };
  for (const Case& c : cases) {
    // Flags such as --dim rely on the same rules, so a change here also changes what they accept.
    auto got = detail::readCSVRecord(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().message(), c.err) << c.in;
    }
  }
}

TEST(GoParse, ShorthandQuotingAndDistance) {
  EXPECT_EQ(detail::quoteByteRune('x'), "'x'");
  EXPECT_EQ(detail::quoteByteRune('\''), "'\\''");
  EXPECT_EQ(detail::quoteByteRune('\n'), "'\\n'");
  EXPECT_EQ(detail::quoteByteRune(0x01), "'\\x01'");
  // The byte is taken as a code point and not as part of UTF-8: 0xe4 is U+00E4, which can be
  // printed. 0x85 is a control character in that range and is escaped with four digits, while 0x01
  // gets the two-digit form.
  EXPECT_EQ(detail::quoteByteRune(0xe4), "'ä'");
  EXPECT_EQ(detail::quoteByteRune(0x85), "'\\u0085'");
  EXPECT_EQ(detail::levenshtein("bach", "batch"), 1);
  // Case is ignored, so these two count as equal. This is what lets a command typed in capitals
  // find its suggestion.
  EXPECT_EQ(detail::levenshtein("FETCH", "fetch"), 0);
  EXPECT_EQ(detail::levenshtein("", "abc"), 3);
  // Three edits: k becomes s, e becomes i, and g is added at the end.
  EXPECT_EQ(detail::levenshtein("kitten", "sitting"), 3);
}

}  // namespace
}  // namespace zururirodo::cobrax
