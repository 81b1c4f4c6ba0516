#pragma once
// Pieces of the command-tree layer shared by its source files and tests.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cobrax/cobrax.h"

namespace zururirodo::cobrax {

// Payload marking "help was requested" (-h/--help, or a command without a
// handler): the caller prints help and succeeds.
struct HelpRequested : ErrorPayload {};
Error helpRequestedError();
bool isHelpRequested(const Error& e);

struct Executor {
  // cobra's Find: the command the arguments name, the arguments left for
  // it (its flags and positionals), and the root's unknown-command error.
  struct Found {
    Command* cmd = nullptr;
    Args rest;
    std::optional<Error> err;
  };
  static Found find(Command& root, const Args& args);
  // Flag parsing; fills positionals.
  static Status parseFlags(Command& c, const Args& args, Args* positionals);
  static Status validateArgs(const Command& c, const Args& positionals);
  static Status execute(Command& c, const Args& args);

  static void initDefaultHelpCmd(Command& root);
  static std::vector<Flag*> mergedFlags(const Command& c) { return c.mergedFlags(); }
  static std::vector<Flag*> localFlags(const Command& c) { return c.localFlagList(); }
  static std::vector<Flag*> inheritedFlags(const Command& c) { return c.inheritedFlagList(); }
};

// pflag's help listing of a set of flags (sorted by name), without the
// final trailing white space trimmed.
std::string flagUsages(std::vector<Flag*> flags);

// Adds the default `help` command / `completion` command to the root (once).
void initDefaultHelpCmd(Command& root);
void initDefaultCompletionCmd(Command& root);
// Adds the hidden __complete / __completeNoDesc commands.
void initCompleteCmd(Command& root);

// The completion candidates ("value\tdescription" lines) and the directive
// for `prog __complete args...`: the last argument is the word under the
// cursor.
struct Completions {
  std::vector<std::string> items;
  int directive = 0;
};
inline constexpr int kDirectiveError = 1;
inline constexpr int kDirectiveNoSpace = 2;
inline constexpr int kDirectiveNoFileComp = 4;
// The items are file extensions: the shell offers the files that have one
// (and folders to walk into).
inline constexpr int kDirectiveFilterFileExt = 8;
Completions getCompletions(Command& root, const Args& args);

// Go's %#q of a list of texts: [`a` `b`] (double quotes where a back-quoted
// form is impossible).
std::string goQuoteListBackquoted(const Args& args);

// Lookups in a merged flag list (first match).
inline Flag* flagNamed(const std::vector<Flag*>& flags, std::string_view name) {
  for (Flag* f : flags) {
    if (f->name == name) return f;
  }
  return nullptr;
}
inline Flag* flagWithShorthand(const std::vector<Flag*>& flags, char c) {
  for (Flag* f : flags) {
    if (f->shorthand == c) return f;
  }
  return nullptr;
}

}  // namespace zururirodo::cobrax
