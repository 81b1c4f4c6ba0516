#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "base/sys.h"
#include "base/text.h"
#include "cobrax/cobrax.h"
#include "cobrax/internal/goparse.h"
#include "cobrax/internal/detail.h"

namespace zururirodo::cobrax {

// The attached HelpRequested object is what isHelpRequested looks for, so the message text can
// change without breaking the detection.
Error helpRequestedError() {
  return Error("help requested", std::make_shared<const HelpRequested>());
}
bool isHelpRequested(const Error& e) { return e.find<HelpRequested>() != nullptr; }

// ---- tree -----------------------------------------------------------------------

Command::Command(Spec def)
    : use(std::move(def.use)),
      aliases(std::move(def.aliases)),
      shortHelp(std::move(def.shortHelp)),
      longHelp(std::move(def.longHelp)),
      example(std::move(def.example)),
      args(def.args),
      run(std::move(def.run)),
      hidden(def.hidden) {}

Command::~Command() = default;

Command& Command::add(Spec def) { return addCommand(std::make_unique<Command>(std::move(def))); }

// child must not be null, since its parent_ is written first. Children live on the heap, so the
// returned reference stays valid when children_ grows. Duplicate names are accepted; findChild
// then returns the one added first.
Command& Command::addCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// Cuts use at its first space: "get [file]" gives "get". Without a space, find yields npos and
// substr returns the whole string.
std::string Command::name() const {
  std::size_t sp = use.find(' ');
  return use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + name();
  return name();
}

// Joins the parent's path and the full use text, for example "app get [file] [flags]". The suffix
// needs at least one flag that is not hidden, inherited ones included, and is left out when use
// already spells it.
std::string Command::useLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  bool anyFlags = false;
  for (Flag* f : mergedFlags()) anyFlags = anyFlags || !f->hidden;
  if (anyFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::nameAndAliases() const {
  std::string s = name();
  for (const auto& a : aliases) s += ", " + a;
  return s;
}

bool Command::hasAlias(std::string_view s) const {
  return std::find(aliases.begin(), aliases.end(), s) != aliases.end();
}

Command& Command::root() { return parent_ != nullptr ? parent_->root() : *this; }
const Command& Command::root() const { return parent_ != nullptr ? parent_->root() : *this; }

// Sorts a list of borrowed pointers and leaves children_ in insertion order, which findChild
// relies on to settle ties. The stable sort keeps equal names in the order they were added.
std::vector<Command*> Command::commands() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return out;
}

bool Command::isAvailableCommand() const {
  if (hidden) return false;
  // The help command is listed in help, but is not "available".
  if (parent_ != nullptr && parent_->helpCommand_ == this) return false;
  // A pure group is available only through its descendants: if all its children are hidden, the
  // group drops out with them.
  return runnable() || hasAvailableSubCommands();
}

bool Command::hasAvailableSubCommands() const {
  for (const auto& c : children_) {
    if (c->isAvailableCommand()) return true;
  }
  return false;
}

Command* Command::findChild(std::string_view next) const {
  // The match is exact and case-sensitive. Name and aliases of one child are tried before the next
  // child, so an alias of an earlier child beats the same name on a later one.
  for (const auto& c : children_) {
    if (c->name() == next || c->hasAlias(next)) return c.get();
  }
  return nullptr;
}

// A null pointer means inherit: the nearest ancestor with a stream of its own wins, and the
// process stream is the last resort.
std::ostream& Command::outOrStdout() const {
  if (out_ != nullptr) return *out_;
  return parent_ != nullptr ? parent_->outOrStdout() : std::cout;
}
std::ostream& Command::errOrStderr() const {
  if (err_ != nullptr) return *err_;
  return parent_ != nullptr ? parent_->errOrStderr() : std::cerr;
}
std::istream& Command::inOrStdin() const {
  if (in_ != nullptr) return *in_;
  return parent_ != nullptr ? parent_->inOrStdin() : std::cin;
}

// ---- flags of a command ------------------------------------------------------

std::vector<Flag*> Command::mergedFlags() const {
  // The order decides shadowing: own flags, own persistent flags, then persistent flags from the
  // parent up to the root. The first flag of a name wins, so a local --output hides the root's.
  // Plain flags of ancestors are not inherited.
  std::vector<Flag*> out;
  auto present = [&](const Flag* f) {
    return std::any_of(out.begin(), out.end(), [&](const Flag* g) { return g->name == f->name; });
  };
  for (const auto& f : flags_.all()) out.push_back(f.get());
  for (const auto& f : persistentFlags_.all()) {
    if (!present(f.get())) out.push_back(f.get());
  }
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistentFlags_.all()) {
      if (!present(f.get())) out.push_back(f.get());
    }
  }
  return out;
}

std::vector<Flag*> Command::localFlagList() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_.all()) out.push_back(f.get());
  for (const auto& f : persistentFlags_.all()) {
    if (!flags_.lookup(f->name)) out.push_back(f.get());
  }
  return out;
}

// Collects the flags of ancestors that no local flag shadows. Together with localFlagList this
// covers the names in mergedFlags without overlap, so help and completion can present the two
// groups separately.
std::vector<Flag*> Command::inheritedFlagList() const {
  std::vector<Flag*> local = localFlagList();
  std::vector<Flag*> out;
  auto present = [&](const std::vector<Flag*>& v, const Flag* f) {
    return std::any_of(v.begin(), v.end(), [&](const Flag* g) { return g->name == f->name; });
  };
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistentFlags_.all()) {
      if (!present(local, f.get()) && !present(out, f.get())) out.push_back(f.get());
    }
  }
  return out;
}

Flag* Command::lookupFlag(std::string_view name) const {
  for (Flag* f : mergedFlags()) {
    if (f->name == name) return f;
  }
  return nullptr;
}

// Tells a value given by the user from a default, since setFlag marks changed after a successful
// set. An unknown name gives false, not an error.
bool Command::flagChanged(std::string_view name) const {
  Flag* f = lookupFlag(name);
  return f != nullptr && f->changed;
}

void Command::initDefaultHelpFlag() {
  // Safe to repeat: the marker or an existing "help" flag, inherited ones included, ends the call,
  // so a command can define its own.
  if (helpFlagAdded_ || lookupFlag("help") != nullptr) return;
  helpFlagAdded_ = true;
  char shorthand = 'h';
  // The shorthand is given up if a visible flag already uses it, say -h for --host; --help then
  // works without a short form.
  for (Flag* f : mergedFlags()) {
    if (f->shorthand == 'h') shorthand = 0;
  }
  flags_.switchVar(&helpValue_, "help", shorthand, false,
                   "help for " + (name().empty() ? std::string("this command") : name()));
}

Status Command::help() {
  initDefaultHelpFlag();
  outOrStdout() << helpString();
  return sys::flushOutput(outOrStdout());
}

// A name qualifies in two ways: "stats" is one edit from "status", while "sta" is three edits away
// but is a prefix. Only the prefix test lowercases both sides here.
std::vector<std::string> Command::suggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  const std::string typedLower = text::toLower(typed);
  for (const auto& c : children_) {
    if (!c->isAvailableCommand()) continue;
    const std::string n = c->name();
    bool byDistance = detail::levenshtein(typed, n) <= 2;
    bool byPrefix = text::startsWith(text::toLower(n), typedLower);
    if (byDistance || byPrefix) out.push_back(n);
  }
  return out;
}

// ---- resolving the command -----------------------------------------------------

namespace {

bool hasNoOptDefVal(std::string_view name, const std::vector<Flag*>& flags) {
  for (const Flag* f : flags) {
    if (f->name == name) return !f->noOptDefVal.empty();
  }
  return false;
}

bool shortHasNoOptDefVal(std::string_view name, const std::vector<Flag*>& flags) {
  if (name.empty()) return false;
  for (const Flag* f : flags) {
    if (f->shorthand == name[0]) return !f->noOptDefVal.empty();
  }
  return false;
}

bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// A flag word whose value is the next word ("--name" or "-n" of a flag
// that needs a value; unknown flags count as needing one).
bool takesNextWord(std::string_view s, const std::vector<Flag*>& flags) {
  // Callers must deal with a bare "--" first: here its empty name would count as an unknown flag
  // and swallow the next word. "-n" can take the next word, while "-n5" and "--name=x" carry their
  // value already.
  if (text::startsWith(s, "--") && !contains(s, '=') && !hasNoOptDefVal(s.substr(2), flags)) {
    return true;
  }
  return text::startsWith(s, "-") && !contains(s, '=') && s.size() == 2 &&
         !shortHasNoOptDefVal(s.substr(1), flags);
}

// The words that are not flags or flag values, up to "--".
Args stripFlags(const Args& args, const Command& c) {
  Args commands;
  if (args.empty()) return commands;
  const std::vector<Flag*> flags = Executor::mergedFlags(c);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (takesNextWord(s, flags)) {
      // With at most one word left, that word is the flag's value and no command can follow. For
      // "--out x" the remainder is 1 and the loop stops; for "--out x get" it is 2, so x is
      // skipped and get is kept.
      if (args.size() - (i + 1) <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// args without the first non-flag occurrence of x.
Args argsMinusFirstX(const Command& c, const Args& args, const std::string& x) {
  if (args.empty()) return args;
  // Has to skip flag values by the same test as stripFlags, or it could remove the wrong word. If
  // --name needs a value, removing "get" from "--name get get" drops the last word and keeps the
  // value.
  const std::vector<Flag*> flags = Executor::mergedFlags(c);
  for (std::size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (takesNextWord(s, flags)) {
      ++pos;
      continue;
    }
    if (!text::startsWith(s, "-") && s == x) {
      Args ret(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(pos));
      ret.insert(ret.end(), args.begin() + static_cast<std::ptrdiff_t>(pos) + 1, args.end());
      return ret;
    }
  }
  return args;
}

// Descends one level per call, consuming one command word and judging flags by the current
// command's set. Flags typed before a subcommand stay in the arguments and are parsed later by the
// command finally reached.
std::pair<Command*, Args> innerFind(Command* c, const Args& args) {
  Args words = stripFlags(args, *c);
  if (words.empty()) return {c, args};
  const std::string& next = words[0];
  if (Command* sub = c->findChild(next)) return innerFind(sub, argsMinusFirstX(*c, args, next));
  return {c, args};
}

std::string suggestionsText(const Command& c, std::string_view typed) {
  std::vector<std::string> s = c.suggestionsFor(typed);
  if (s.empty()) return {};
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& n : s) out += "\t" + n + "\n";
  return out;
}

}  // namespace

Executor::Found Executor::find(Command& root, const Args& args) {
  auto [cmd, rest] = innerFind(&root, args);
  Found found{cmd, rest, std::nullopt};
  // Only a root with subcommands and no argument rule reports an unknown word here. Deeper
  // commands get such words as plain arguments, which validateArgs or the handler from
  // RejectUnknownSubcommands can refuse.
  if (!cmd->args.has_value() && cmd->hasSubCommands() && cmd->parent() == nullptr) {
    Args words = stripFlags(rest, *cmd);
    if (!words.empty()) {
      found.err = Error(fmt::format("unknown command {} for {}{}", text::quote(words[0]),
                                    text::quote(cmd->CommandPath()),
                                    suggestionsText(*cmd, words[0])));
    }
  }
  return found;
}

// ---- flag parsing --------------------------------------------------------------

namespace {

Status setFlag(Flag& f, std::string_view value) {
  Status st = f.set(value);
  if (!st) {
    std::string flagName = f.shorthand != 0 ? fmt::format("-{}, --{}", f.shorthand, f.name)
                                            : fmt::format("--{}", f.name);
    return fail(fmt::format("invalid argument {} for {} flag: {}", text::quote(value),
                            text::quote(flagName), st.error().message()));
  }
  // Set only after the value was accepted, so a rejected value does not count as given.
  f.changed = true;
  return {};
}

}  // namespace

// Flags and positionals may be mixed in one line. Parsing stops at the first error, and flags set
// before it keep their new values.
Status Executor::parseFlags(Command& c, const Args& args, Args* positionals) {
  const std::vector<Flag*> flags = c.mergedFlags();
  auto byName = [&](std::string_view n) { return flagNamed(flags, n); };
  auto byShort = [&](char ch) { return flagWithShorthand(flags, ch); };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // An empty word and a lone "-" are positionals, not flags.
    if (s.size() < 2 || s[0] != '-') {
      positionals->push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the flags
        positionals->insert(positionals->end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.end());
        break;
      }
      std::string_view name = std::string_view(s).substr(2);
      if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
      std::size_t eq = name.find('=');
      std::string_view flagName = name.substr(0, eq);
      Flag* f = byName(flagName);
      if (f == nullptr) {
        // Reached when no flag named help is registered, so --help still leads to help instead of
        // an unknown-flag error.
        if (flagName == "help") return std::unexpected(helpRequestedError());
        return fail(fmt::format("unknown flag: --{}", flagName));
      }
      std::string value;
      // An explicit "=value" comes first, even an empty one. A flag with noOptDefVal then uses
      // that and leaves the next word alone. Otherwise the next word is taken whatever it looks
      // like, "--" included.
      if (eq != std::string_view::npos) {
        value = std::string(name.substr(eq + 1));
      } else if (!f->noOptDefVal.empty()) {
        value = f->noOptDefVal;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return fail("flag needs an argument: " + s);
      }
      if (auto st = setFlag(*f, value); !st) return st;
      continue;
    }
    // Shorthands, possibly grouped: -abc, -fvalue, -f=value, -f value.
    std::string_view shorts = std::string_view(s).substr(1);
    // Each turn handles one letter. If v has a noOptDefVal and n needs a value, "-vn5" sets v from
    // its default, leaves "n5", and then gives n the value "5".
    while (!shorts.empty()) {
      char ch = shorts[0];
      Flag* f = byShort(ch);
      if (f == nullptr) {
        // Matters when a command defines its own help flag without a shorthand: -h then still asks
        // for help.
        if (ch == 'h') return std::unexpected(helpRequestedError());
        return fail(fmt::format("unknown shorthand flag: {} in -{}",
                                detail::quoteByteRune(static_cast<unsigned char>(ch)), shorts));
      }
      std::string value;
      std::string_view remaining = shorts.substr(1);
      // "-n=5" gives "5". The "=" needs something after it to count as a separator, so "-n=" on a
      // flag that needs a value gives "=".
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = std::string(shorts.substr(2));
        remaining = {};
      } else if (!f->noOptDefVal.empty()) {
        value = f->noOptDefVal;
      } else if (shorts.size() > 1) {
        value = std::string(shorts.substr(1));
        remaining = {};
      } else if (i + 1 < args.size()) {
        value = args[++i];
        remaining = {};
      } else {
        return fail(fmt::format("flag needs an argument: {} in -{}",
                                detail::quoteByteRune(static_cast<unsigned char>(ch)), shorts));
      }
      if (auto st = setFlag(*f, value); !st) return st;
      shorts = remaining;
    }
  }
  return {};
}

Status Executor::validateArgs(const Command& c, const Args& positionals) {
  // No rule means any number of arguments. The limit n is read only by the three counting rules.
  if (!c.args.has_value()) return {};
  const int n = c.args->n;
  const int got = static_cast<int>(positionals.size());
  switch (c.args->kind) {
    case ArgRule::Arbitrary:
      return {};
    case ArgRule::None:
      if (got > 0) {
        return fail(fmt::format("unknown command {} for {}", text::quote(positionals[0]),
                                text::quote(c.CommandPath())));
      }
      return {};
    case ArgRule::Exactly:
      if (got != n) return fail(fmt::format("accepts {} arg(s), received {}", n, got));
      return {};
    case ArgRule::AtMost:
      if (got > n) return fail(fmt::format("accepts at most {} arg(s), received {}", n, got));
      return {};
    case ArgRule::AtLeast:
      if (got < n) {
        return fail(fmt::format("requires at least {} arg(s), only received {}", n, got));
      }
      return {};
  }
  return {};
}

Status Executor::execute(Command& c, const Args& args) {
  c.initDefaultHelpFlag();
  Args positionals;
  if (c.disableFlagParsing) {
    positionals = args;
  } else {
    if (auto st = parseFlags(c, args, &positionals); !st) return st;
    // Help is checked after the whole line parsed, so "--help --bogus" reports the unknown flag.
    // It comes before validateArgs, so a wrong argument count does not block help.
    if (c.helpValue_) return std::unexpected(helpRequestedError());
  }
  if (!c.runnable()) return std::unexpected(helpRequestedError());
  if (auto st = validateArgs(c, positionals); !st) return st;
  // Only the nearest hook runs, starting with the command itself; a hook on a subcommand replaces
  // the root's. It receives the command being run, not the one that owns the hook.
  for (Command* p = &c; p != nullptr; p = p->parent_) {
    if (p->persistentPreRun) {
      if (auto st = p->persistentPreRun(c, positionals); !st) return st;
      break;
    }
  }
  return c.run(c, positionals);
}

void InitDefaultCommands(Command& root) {
  initDefaultHelpCmd(root);
  initDefaultCompletionCmd(root);
}

std::pair<Command*, Status> Command::ExecuteC(const Args& argv) {
  if (parent_ != nullptr) return root().ExecuteC(argv);
  InitDefaultCommands(*this);
  if (!argv.empty() && (argv[0] == "__complete" || argv[0] == "__completeNoDesc")) {
    initCompleteCmd(*this);
  }

  Executor::Found found = Executor::find(*this, argv);
  if (found.err) {
    Command* c = found.cmd != nullptr ? found.cmd : this;
    if (!silenceErrors) {
      errOrStderr() << "Error: " << text::escapeControls(found.err->message()) << "\n"
                    << "Run '" << c->CommandPath() << " --help' for usage.\n";
    }
    return {c, std::unexpected(*found.err)};
  }

  Command* cmd = found.cmd;
  Status st = Executor::execute(*cmd, found.rest);
  // Help that was asked for is the result; only failing to write it is an
  // error, and one the usage text would not explain.
  bool usageHelps = true;
  if (!st && isHelpRequested(st.error())) {
    st = cmd->help();
    usageHelps = false;
  }
  if (!st) {
    if (!cmd->silenceErrors && !silenceErrors) {
      // Messages carry what siblings and the platform sent: no control
      // sequence of theirs may reach the terminal.
      errOrStderr() << "Error: " << text::escapeControls(st.error().message()) << "\n";
      if (const auto* hint = st.error().find<ErrorHint>()) {
        errOrStderr() << text::escapeControls(hint->Text) << "\n";
      }
    }
    if (usageHelps && !cmd->silenceUsage && !silenceUsage) {
      errOrStderr() << cmd->usageString() << "\n";
    }
  }
  errOrStderr().flush();
  outOrStdout().flush();
  return {cmd, st};
}

// ---- unknown subcommands ----------------------------------------------------------

void RejectUnknownSubcommands(Command& cmd) {
  // Children are handled first, then this node. Leaves and commands with their own run function
  // stay as they are; only pure groups receive the handler.
  for (Command* sub : cmd.commands()) RejectUnknownSubcommands(*sub);
  if (!cmd.hasSubCommands() || cmd.runnable()) return;
  // Without arguments the group still prints its help. The handler captures nothing and works on
  // the command passed in, so one lambda fits each group.
  cmd.run = [](Command& c, const Args& args) -> Status {
    if (args.empty()) return c.help();
    const std::string typed = text::toLower(args[0]);
    std::vector<std::string> names;
    // Names arrive sorted from commands(). Both sides are lowercased, so "ST" suggests "status",
    // but only prefixes match, not near misspellings.
    for (Command* sub : c.commands()) {
      if (sub->hidden) continue;
      const std::string n = text::toLower(sub->name());
      if (n == typed || text::startsWith(n, typed)) names.push_back(sub->name());
    }
    std::string msg = fmt::format("unknown command {} for {}", text::quote(args[0]),
                                  text::quote(c.CommandPath()));
    if (!names.empty()) {
      msg += "\n\nDid you mean this?\n\t";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) msg += "\n\t";
        msg += names[i];
      }
    }
    return fail(fmt::format("{}\nRun '{} --help' for usage.", msg, c.CommandPath()));
  };
}

}  // namespace zururirodo::cobrax
