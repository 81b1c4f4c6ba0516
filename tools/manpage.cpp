/*
 * Turns a command into the text of its man page and decides which commands get one. page() writes
 * the sections from top to bottom and leaves out the optional ones that have nothing to show. Help
 * prose goes through literal(), which escapes it line by line, and names go through bold() and
 * italic(), which escape too, so these helpers must be given raw text: escaping it beforehand
 * would print the backslashes. Links between pages hold because pageName() is used both to name a
 * page and to refer to it.
 */
#include "manpage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "base/text.h"

namespace zururirodo::mangen {
namespace {

using cobrax::Command;
using cobrax::Flag;
using cobrax::FlagKind;

std::string trimRight(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Lines kept as written (no filling): the help texts are wrapped by their
// authors, indent their examples and lists, and are Chinese, which roff
// would neither break nor join without inserting blanks. The page then
// reads as --help does.
std::string literal(std::string_view text) {
  std::string out = ".nf\n";
  // Kept in a named variable because the views from splitLines point into it. Trimming first keeps
  // a trailing newline from adding a .sp at the end; empty text still yields a single .sp.
  const std::string trimmed = trimRight(text);
  for (std::string_view line : splitLines(trimmed)) {
    out += line.empty() ? std::string(".sp") : escape(line);
    out += '\n';
  }
  return out + ".fi\n";
}

std::string bold(std::string_view s) { return "\\fB" + escape(s) + "\\fR"; }
std::string italic(std::string_view s) { return "\\fI" + escape(s) + "\\fR"; }

std::string flagEntry(const Flag& f) {
  auto [placeholder, usage] = f.placeholderAndUsage();
  std::string tag = f.shorthand != 0
                        ? bold(std::string("-") + f.shorthand) + ", " + bold("--" + f.name)
                        : bold("--" + f.name);
  if (!placeholder.empty()) tag += " " + italic(placeholder);
  // Shows the value the flag takes when given without one, such as [="x"] for a text flag. A
  // switch that becomes true is the usual case and gets no such note.
  if (!f.noOptDefVal.empty() && !(f.kind == FlagKind::Switch && f.noOptDefVal == "true")) {
    tag += escape(f.kind == FlagKind::Text ? fmt::format("[=\"{}\"]", f.noOptDefVal)
                                           : fmt::format("[={}]", f.noOptDefVal));
  }
  std::string def = f.kind == FlagKind::Text ? text::quote(f.defValue) : f.defValue;
  std::string kind = typeName(f);
  if (f.kind == FlagKind::TextArray) kind += ", repeatable";
  if (f.kind == FlagKind::TextSlice) kind += ", repeatable, comma-separated";
  std::string body = trimRight(usage);
  body += (body.empty() ? "" : "\n") + fmt::format("(type {}, default {})", kind, def);
  return ".TP\n" + tag + "\n" + literal(body);
}

// Takes the list by value, so filtering and sorting leave the caller's vector alone. With no
// visible flag left the result is empty, which drops the heading as well.
std::string flagSection(std::string_view title, std::vector<Flag*> flags) {
  std::erase_if(flags, [](const Flag* f) { return f->hidden; });
  if (flags.empty()) return {};
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = fmt::format(".SH {}\n", title);
  for (const Flag* f : flags) out += flagEntry(*f);
  return out;
}

// The first flag of a name wins, and seen is shared between calls, so the order of calls sets the
// precedence. Hidden flags are recorded too: one still keeps a later flag of the same name off the
// page.
void addAll(const cobrax::FlagSet& set, std::set<std::string>* seen, std::vector<Flag*>* out) {
  for (const auto& f : set.all()) {
    if (seen->insert(f->name).second) out->push_back(f.get());
  }
}

std::vector<Command*> subcommands(const Command& cmd) {
  std::vector<Command*> out;
  for (Command* c : cmd.commands()) {
    if (c->isAvailableCommand()) out.push_back(c);
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string typeName(const Flag& f) {
  // As --help names them.
  return f.kind == FlagKind::TextSlice ? "strings" : std::string(f.typeName());
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool lineStart = true;
  for (char ch : text) {
    // A control character at the start of an input line would make it a
    // request.
    if (lineStart && ch == '.') out += "\\&";
    lineStart = ch == '\n';
    switch (ch) {
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '\'': out += "\\(aq"; break;
      case '`': out += "\\(ga"; break;
      default:
        // Other control characters are not valid roff input.
        if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\n' && ch != '\t') || ch == 0x7f) {
          break;
        }
        // Bytes of multi-byte characters arrive here because the test above compares them as
        // unsigned; as negative chars they would count as below 0x20 and Chinese text would
        // vanish.
        out += ch;
    }
  }
  return out;
}

std::vector<Command*> documentedCommands(Command& root) {
  std::vector<Command*> out;
  // The lambda receives itself as self in order to recurse, and needs the explicit void because
  // the recursive call comes before a return type could be deduced. root is pushed without an
  // availability check.
  auto walk = [&out](auto& self, Command& c) -> void {
    out.push_back(&c);
    for (Command* sub : subcommands(c)) self(self, *sub);
  };
  walk(walk, root);
  return out;
}

std::string pageName(const Command& cmd) {
  std::string path = cmd.CommandPath();
  std::replace(path.begin(), path.end(), ' ', '-');
  return path;
}

std::string page(Command& cmd, const PageInfo& info) {
  // Must come before the flags are read, or -h, --help could be missing from OPTIONS.
  cmd.initDefaultHelpFlag();
  const std::string name = pageName(cmd);
  std::string out;
  // man-db hands the page to preconv with this encoding.
  out += ".\\\" -*- coding: UTF-8 -*-\n";
  out += ".\\\" Generated from the command tree by gen_docs; edit the help texts instead.\n";
  // Upper-casing comes before escaping, because roff escapes such as \e and \(aq are case
  // sensitive.
  out += fmt::format(".TH \"{}\" \"1\" \"{}\" \"{}\" \"{}\"\n", escape(upper(name)), escape(info.date),
                     escape(info.source), escape(info.manual));
  // Left-aligned and unhyphenated: neither stretches nor splits a command
  // or flag name.
  out += ".nh\n.ad l\n";

  out += ".SH NAME\n";
  out += escape(name) + " \\- " + escape(trimRight(cmd.shortHelp)) + "\n";

  const std::vector<Command*> subs = subcommands(cmd);
  out += ".SH SYNOPSIS\n.nf\n";
  // pathLen counts bytes of the raw line, so the cut is made before escaping lengthens it. For
  // "prog grp sub <id> [flags]" it is 12: "prog grp sub" turns bold and the rest stays plain.
  auto synopsisLine = [&out](std::string_view line, std::size_t pathLen) {
    out += bold(line.substr(0, pathLen)) + escape(line.substr(pathLen)) + "\n";
  };
  const std::string path = cmd.CommandPath();
  if (cmd.runnable()) synopsisLine(cmd.useLine(), path.size());
  if (!subs.empty()) synopsisLine(path + " [command]", path.size());
  out += ".fi\n";

  out += ".SH DESCRIPTION\n";
  out += literal(cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp);

  if (!cmd.aliases.empty()) {
    out += ".SH ALIASES\n" + literal(cmd.nameAndAliases());
  }

  if (!subs.empty()) {
    out += ".SH COMMANDS\n";
    for (Command* sub : subs) {
      out += ".TP\n" + bold(sub->name()) + "\n" + literal(sub->shortHelp);
    }
  }

  std::set<std::string> seen;
  std::vector<Flag*> local;
  addAll(cmd.flags(), &seen, &local);
  addAll(cmd.persistentFlags(), &seen, &local);
  std::vector<Flag*> inherited;
  // Goes from the parent up to the root with the same seen set, so the command's own flag masks an
  // inherited one of that name, and a nearer ancestor wins over a farther one.
  for (Command* p = cmd.parent(); p != nullptr; p = p->parent()) {
    addAll(p->persistentFlags(), &seen, &inherited);
  }
  out += flagSection("OPTIONS", local);
  out += flagSection("GLOBAL OPTIONS", inherited);

  if (!cmd.example.empty()) out += ".SH EXAMPLES\n" + literal(cmd.example);

  std::vector<std::string> related;
  if (cmd.parent() != nullptr) related.push_back(pageName(*cmd.parent()));
  for (Command* sub : subs) related.push_back(pageName(*sub));
  if (!related.empty()) {
    out += ".SH SEE ALSO\n";
    for (std::size_t i = 0; i < related.size(); ++i) {
      out += bold(related[i]) + "(1)" + (i + 1 < related.size() ? ",\n" : "\n");
    }
  }
  return out;
}

}  // namespace zururirodo::mangen
