#pragma once
// The command tree: commands with usage lines, aliases, help texts and
// positional-argument rules; local and persistent flags bound to variables;
// generated help and usage; the `help` and `completion` commands; and the
// handler that rejects unknown subcommands of a group.
//
// Parsing follows the rules our users know from cobra/pflag-based tools:
// flags may come before or after positionals, `--` ends the flags, long
// flags take `--name=value` or `--name value`, short ones `-f value`,
// `-fvalue`, `-f=value`, and switches may be grouped (`-ab`). Error texts
// are cobra's ("unknown flag: --x", "accepts 1 arg(s), received 0", ...).
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zururirodo::cobrax {

class Command;

// ---- flags -----------------------------------------------------------------

enum class FlagKind {
  Text,        // string
  Switch,      // bool; "--x" alone means true, "--x=false" is accepted
  Int,         // 64-bit integer, Go syntax (0x.., 0o.., 0b.., _ separators)
  TextArray,   // repeatable; each occurrence is one entry, taken whole
  TextSlice,   // repeatable; each occurrence is also split at commas (CSV)
};

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  std::string usage;
  FlagKind kind = FlagKind::Text;
  std::string defValue;     // default in its printed form ("json", "false", "50", "[]")
  std::string noOptDefVal;  // value taken when given without one ("true" for switches)
  bool changed = false;     // given on the command line
  bool hidden = false;
  void* target = nullptr;   // the bound variable, typed by kind
  // What shell completion offers for the value: one of fixed choices, or a
  // file name with one of these extensions (without the dot). Both empty:
  // any file name.
  std::vector<std::string> choices;
  std::vector<std::string> fileExtensions;

  Flag& withChoices(std::vector<std::string> values) {
    choices = std::move(values);
    return *this;
  }
  Flag& withFileExtensions(std::vector<std::string> extensions) {
    fileExtensions = std::move(extensions);
    return *this;
  }

  // Applies one value as the parser would (a TextArray's first value replaces
  // the default, later ones append). The error is the value's own
  // ("strconv.ParseInt: parsing ...").
  Status set(std::string_view value);
  // pflag's type names, used in help: string, bool, int, stringArray, strings.
  std::string_view typeName() const;
  // The value placeholder help shows after the flag (a `name` in back quotes
  // of the usage text names it, else the type; none for a switch) and the
  // usage text without those quotes.
  std::pair<std::string, std::string> placeholderAndUsage() const;
  bool defaultIsZeroValue() const;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each binds the variable and sets it to the default at once. A flag name
  // or shorthand defined twice in one set is a programming error (abort).
  Flag& textVar(std::string* p, std::string name, char shorthand, std::string def,
                std::string usage);
  Flag& textVar(std::string* p, std::string name, std::string def, std::string usage) {
    return textVar(p, std::move(name), 0, std::move(def), std::move(usage));
  }
  Flag& switchVar(bool* p, std::string name, char shorthand, bool def, std::string usage);
  Flag& switchVar(bool* p, std::string name, bool def, std::string usage) {
    return switchVar(p, std::move(name), 0, def, std::move(usage));
  }
  Flag& intVar(std::int64_t* p, std::string name, char shorthand, std::int64_t def,
               std::string usage);
  Flag& intVar(std::int64_t* p, std::string name, std::int64_t def, std::string usage) {
    return intVar(p, std::move(name), 0, def, std::move(usage));
  }
  Flag& textArrayVar(std::vector<std::string>* p, std::string name, std::string usage);
  Flag& textSliceVar(std::vector<std::string>* p, std::string name, std::string usage);

  Flag* lookup(std::string_view name) const;
  Flag* shorthandLookup(char c) const;
  // In definition order.
  const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }

 private:
  Flag& add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// ---- positional-argument rules -------------------------------------------

struct ArgRule {
  enum Kind { Arbitrary, None, Exactly, AtMost, AtLeast } kind = Arbitrary;
  int n = 0;
};
inline ArgRule arbitraryArgs() { return {ArgRule::Arbitrary, 0}; }
// Extra arguments fail with "unknown command %q for %q".
inline ArgRule noArgs() { return {ArgRule::None, 0}; }
inline ArgRule exactArgs(int n) { return {ArgRule::Exactly, n}; }
inline ArgRule maximumNArgs(int n) { return {ArgRule::AtMost, n}; }
inline ArgRule minimumNArgs(int n) { return {ArgRule::AtLeast, n}; }

// ---- commands -----------------------------------------------------------------

using Args = std::vector<std::string>;
using RunFunc = std::function<Status(Command& cmd, const Args& args)>;

// What a registration says about a command.
struct Spec {
  std::string use{};  // "edit <metric_id>": the first word is the name
  std::vector<std::string> aliases{};
  std::string shortHelp{};
  std::string longHelp{};
  std::string example{};
  // Unset: a command with subcommands takes any arguments, except that the
  // root rejects an unknown first word; one without takes any arguments.
  std::optional<ArgRule> args{};
  RunFunc run{};
  bool hidden = false;
};

class Command {
 public:
  explicit Command(Spec def);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Adds a subcommand; the order of adding is the order of lookup and of
  // suggestions, help lists subcommands sorted by name.
  Command& add(Spec def);
  Command& addCommand(std::unique_ptr<Command> child);

  // Registration data (readable and writable until execution).
  std::string use;
  std::vector<std::string> aliases;
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  std::optional<ArgRule> args;
  RunFunc run;
  // Runs before the handler of the executing command, after flag parsing
  // and the argument check; the nearest one up the tree wins.
  RunFunc persistentPreRun;
  bool hidden = false;
  // Positional arguments that name files with one of these extensions
  // (without the dot), for shell completion; empty: any file name.
  std::vector<std::string> argFileExtensions;
  bool silenceUsage = false;   // no usage text after an error (set on the root: everywhere)
  bool silenceErrors = false;  // no "Error: " line
  bool disableFlagParsing = false;

  FlagSet& flags() { return flags_; }                      // this command only
  FlagSet& persistentFlags() { return persistentFlags_; }  // this command and all below

  // Whether the flag was given on the command line (own, persistent or
  // inherited flag).
  bool flagChanged(std::string_view name) const;
  // The flag visible from this command (own, persistent, inherited, help).
  Flag* lookupFlag(std::string_view name) const;

  std::string name() const;
  // Root name first, names separated by blanks ("zururirodo batch online").
  std::string CommandPath() const;
  std::string useLine() const;
  std::string nameAndAliases() const;
  bool hasAlias(std::string_view s) const;
  Command* parent() const { return parent_; }
  Command& root();
  const Command& root() const;
  // Subcommands in the order they were added.
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  // Subcommands sorted by name.
  std::vector<Command*> commands() const;
  bool hasSubCommands() const { return !children_.empty(); }
  bool runnable() const { return static_cast<bool>(run); }
  bool isAvailableCommand() const;
  bool hasAvailableSubCommands() const;
  Command* findChild(std::string_view nameOrAlias) const;

  // Streams; unset ones come from the parent, at the root std::cout,
  // std::cerr, std::cin.
  void setOut(std::ostream& out) { out_ = &out; }
  void setErr(std::ostream& err) { err_ = &err; }
  void setIn(std::istream& in) { in_ = &in; }
  std::ostream& outOrStdout() const;
  std::ostream& errOrStderr() const;
  std::istream& inOrStdin() const;

  std::string usageString();
  std::string helpString();
  // Help on standard output; a failed write is "写入标准输出失败".
  Status help();

  // Suggestions for an unknown subcommand name: Levenshtein distance <= 2
  // or a case-insensitive prefix match, in the order of adding.
  std::vector<std::string> suggestionsFor(std::string_view typed) const;

  // Adds the help and completion commands (once), resolves the command for
  // args, parses its flags, checks its arguments, runs the hooks and the
  // handler, prints errors and usage as described above. Returns the
  // executed command (or the one at which parsing stopped) and the outcome;
  // help output counts as success.
  std::pair<Command*, Status> ExecuteC(const Args& args);

  // Internal: the help flag, added when a command is executed or its help
  // is shown.
  void initDefaultHelpFlag();

 private:
  friend struct Executor;
  std::vector<Flag*> mergedFlags() const;  // own, own persistent, inherited persistent
  std::vector<Flag*> localFlagList() const;
  std::vector<Flag*> inheritedFlagList() const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistentFlags_;
  bool helpValue_ = false;
  bool helpFlagAdded_ = false;
  Command* helpCommand_ = nullptr;  // the root's default help command
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
};

// Gives every command from cmd down (cmd included) that has subcommands and
// no handler the unknown-subcommand handler: without arguments it prints the
// group's help; otherwise it fails with
//   unknown command "x" for "<path>"[\n\nDid you mean this?\n\t<names>]\nRun '<path> --help' for usage.
// suggesting the subcommands whose name starts with or equals x, ignoring case.
void RejectUnknownSubcommands(Command& cmd);

// Adds the help and completion commands to the root as ExecuteC does (once),
// for tools that walk the whole tree (the man-page generator).
void InitDefaultCommands(Command& root);

// The shell scripts of the completion command (bash, zsh, fish, powershell)
// for a program named prog. They call "prog __complete ARGS... CURRENT".
std::string completionScript(std::string_view shell, std::string_view prog,
                             bool descriptions = true);

}  // namespace zururirodo::cobrax
