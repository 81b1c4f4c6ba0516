#pragma once
// Man pages (roff, man(7) macros) generated from the command tree, one per
// command, so that they say what --help says.
#include <string>
#include <string_view>
#include <vector>

#include "cobrax/cobrax.h"

namespace zururirodo::mangen {

// What the page's title line says besides the command.
struct PageInfo {
  std::string date;    // "2027-01-04"
  std::string source;  // "zururirodo 0.1.17"
  std::string manual;  // "zururirodo Manual"
};

// Text made safe for roff input: backslashes, hyphens (as minus signs, so a
// flag copied from the page works), quotes and a leading control character.
// Line breaks are kept; each line stays one input line.
std::string escape(std::string_view text);

// A flag's type as --help names it: string, bool, int, stringArray, strings.
std::string typeName(const cobrax::Flag& f);

// The commands that get a page, root first, then depth first in name order:
// the root and every available command below it. Hidden commands and the
// help command are left out (help is --help spelled as a command).
std::vector<cobrax::Command*> documentedCommands(cobrax::Command& root);

// "zururirodo-template-normalize" for `zururirodo template normalize`.
std::string pageName(const cobrax::Command& cmd);

// The whole page for cmd.
std::string page(cobrax::Command& cmd, const PageInfo& info);

}  // namespace zururirodo::mangen
