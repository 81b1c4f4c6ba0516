// Help and usage texts in the layout of cobra's default templates.
#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "base/text.h"
#include "cobrax/cobrax.h"
#include "cobrax/internal/detail.h"

namespace zururirodo::cobrax {
namespace {

std::string trimRightSpace(std::string s) {
  // t is a view into s, so the pointer difference counts the leading white space. For "  a \n"
  // that is 2, plus a length of 1, and the first 3 characters "  a" remain.
  std::string_view t = text::trimSpace(s);
  // Only the right side: keep leading indentation.
  std::size_t end = static_cast<std::size_t>(t.data() - s.data()) + t.size();
  if (t.empty()) end = 0;
  s.resize(end);
  return s;
}

std::size_t namePadding(const Command& c) {
  constexpr std::size_t kMinNamePadding = 11;
  const Command* p = c.parent();
  if (p == nullptr) return kMinNamePadding;
  std::size_t maxLen = 0;
  // Every child counts, even one that usageString does not list. A longest name of 8 gives the
  // minimum of 11, a longest name of 14 gives 14.
  for (const auto& sib : p->children()) maxLen = std::max(maxLen, sib->name().size());
  return std::max(kMinNamePadding, maxLen);
}

std::string rpad(const std::string& s, std::size_t n) {
  // The width is compared before subtracting because n - w is unsigned and would wrap for a long
  // name.
  std::size_t w = text::runeCount(s);
  return w >= n ? s : s + std::string(n - w, ' ');
}

bool anyVisible(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden; });
}

}  // namespace

// Works in two passes, since the usage column depends on the longest head. The list is taken by
// value, so sorting it leaves the caller's order alone.
std::string flagUsages(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  struct Line {
    std::string head;
    std::string usage;
  };
  std::vector<Line> lines;
  std::size_t maxLen = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    Line l;
    // The six blanks are as wide as "  -x, ", so long names line up with or without a shorthand.
    l.head = f->shorthand != 0 ? fmt::format("  -{}, --{}", f->shorthand, f->name)
                               : fmt::format("      --{}", f->name);
    auto [varname, usage] = f->placeholderAndUsage();
    if (!varname.empty()) l.head += " " + varname;
    if (!f->noOptDefVal.empty()) {
      if (f->kind == FlagKind::Text) {
        l.head += fmt::format("[=\"{}\"]", f->noOptDefVal);
      } else if (f->kind != FlagKind::Switch || f->noOptDefVal != "true") {
        l.head += fmt::format("[={}]", f->noOptDefVal);
      }
    }
    // Heads of 12 and 20 characters give maxLen 21. They are padded with 11 and 3 blanks, so both
    // usages start after 23 characters, which is the maxLen + 2 used for continuation lines.
    maxLen = std::max(maxLen, l.head.size() + 1);
    l.usage = usage;
    if (!f->defaultIsZeroValue()) {
      l.usage += f->kind == FlagKind::Text ? fmt::format(" (default {})", text::quote(f->defValue))
                                           : fmt::format(" (default {})", f->defValue);
    }
    lines.push_back(std::move(l));
  }
  std::string out;
  for (const Line& l : lines) {
    // Continuation lines of a multi-line usage line up under the first.
    std::string usage;
    for (char ch : l.usage) {
      usage += ch;
      if (ch == '\n') usage += std::string(maxLen + 2, ' ');
    }
    out += l.head + std::string(maxLen - l.head.size() + 2, ' ') + usage + "\n";
  }
  return out;
}

std::string Command::usageString() {
  // Must come before the flag lists are read below, so that the help flag can appear in them.
  initDefaultHelpFlag();
  std::string s = "Usage:";
  if (runnable()) s += "\n  " + useLine();
  const bool subs = hasAvailableSubCommands();
  if (subs) s += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) s += "\n\nAliases:\n  " + nameAndAliases();
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (subs) {
    s += "\n\nAvailable Commands:";
    for (Command* c : commands()) {
      if (c->isAvailableCommand() || c == helpCommand_) {
        s += "\n  " + rpad(c->name(), namePadding(*c)) + " " + c->shortHelp;
      }
    }
  }
  std::vector<Flag*> local = localFlagList();
  // flagUsages skips hidden flags, so without this test a list of only hidden ones would leave a
  // bare heading. Trimming drops its last newline, and the next section brings its own blank line.
  if (anyVisible(local)) s += "\n\nFlags:\n" + trimRightSpace(flagUsages(local));
  std::vector<Flag*> inherited = inheritedFlagList();
  if (anyVisible(inherited)) s += "\n\nGlobal Flags:\n" + trimRightSpace(flagUsages(inherited));
  if (subs) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  s += "\n";
  return s;
}

std::string Command::helpString() {
  std::string s;
  const std::string& text = longHelp.empty() ? shortHelp : longHelp;
  std::string trimmed = trimRightSpace(text);
  if (!trimmed.empty()) s += trimmed + "\n\n";
  if (runnable() || hasSubCommands()) s += usageString();
  return s;
}

std::string goQuoteListBackquoted(const Args& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += " ";
    const std::string& a = args[i];
    bool canBackquote = text::validUTF8(a) && a.find("\xEF\xBB\xBF") == std::string::npos;
    // The byte is read as unsigned so that the bytes of multi-byte characters, 0x80 and up, do not
    // turn negative and pass for control characters.
    for (unsigned char ch : a) {
      if (ch == '`' || ch == 0x7f || (ch < 0x20 && ch != '\t')) canBackquote = false;
    }
    out += canBackquote ? "`" + a + "`" : text::quote(a);
  }
  return out + "]";
}

void initDefaultHelpCmd(Command& root) { Executor::initDefaultHelpCmd(root); }

void Executor::initDefaultHelpCmd(Command& root) {
  // A second call does nothing. Subcommands have to be added first, because a root without any
  // gets no help command.
  if (!root.hasSubCommands() || root.helpCommand_ != nullptr) return;
  Command* rootPtr = &root;
  root.helpCommand_ = &root.add(Spec{
      .use = "help [command]",
      .shortHelp = "Help about any command",
      .longHelp = "Help provides help for any command in the application.\nSimply type " +
                  root.name() + " help [path to command] for full details.",
      .run = [rootPtr](Command& c, const Args& args) -> Status {
        Executor::Found found = Executor::find(*rootPtr, args);
        // An unknown topic is reported on the error stream together with the root's usage, but the
        // command still succeeds.
        if (found.cmd == nullptr || found.err) {
          c.errOrStderr() << "Unknown help topic " << goQuoteListBackquoted(args) << "\n";
          c.errOrStderr() << rootPtr->usageString();
          return {};
        }
        return found.cmd->help();
      },
  });
}

}  // namespace zururirodo::cobrax
