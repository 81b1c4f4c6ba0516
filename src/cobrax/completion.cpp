// The `completion` command and the hidden `__complete` request the
// generated shell scripts call on every TAB. The program itself decides the
// candidates, so the scripts stay small and always match the tree.
#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "base/sys.h"
#include "base/text.h"
#include "cobrax/cobrax.h"
#include "cobrax/internal/detail.h"

namespace zururirodo::cobrax {
namespace {

// Without a newline, nl is npos and the whole text is kept. Cutting here matters because the shell
// scripts read one candidate per line, so a description with several lines would show up as extra
// candidates.
std::string firstLine(std::string_view s) {
  std::size_t nl = s.find('\n');
  return text::trim(s.substr(0, nl));
}

// Value and description are joined by a tab, the separator the shell scripts split on. An empty
// description leaves the tab out.
std::string item(std::string_view value, std::string_view desc) {
  std::string d = firstLine(desc);
  return d.empty() ? std::string(value) : std::string(value) + "\t" + d;
}

// Candidates for a subcommand word below c: names, or aliases when the
// word matches an alias but not the name.
void addSubcommands(const Command& c, std::string_view toComplete, Completions* out) {
  for (Command* sub : c.commands()) {
    // isAvailableCommand leaves out the built-in help command, so a child of the root named "help"
    // is let in explicitly.
    bool listed = sub->isAvailableCommand() || (c.parent() == nullptr && sub->name() == "help");
    if (!listed) continue;
    // A name match ends the work for this child, so its aliases do not appear beside it. With a
    // command "remove" and alias "rm", typing "re" offers remove, "rm" offers rm, and "r" offers
    // only remove.
    if (text::startsWith(sub->name(), toComplete)) {
      out->items.push_back(item(sub->name(), sub->shortHelp));
      continue;
    }
    for (const auto& a : sub->aliases) {
      if (text::startsWith(a, toComplete)) out->items.push_back(item(a, sub->shortHelp));
    }
  }
}

// These kinds are offered again after being given once; other flags disappear from the list once
// they are on the line.
bool repeatable(const Flag& f) {
  return f.kind == FlagKind::TextArray || f.kind == FlagKind::TextSlice;
}

// A flag's value: its choices that start with what is typed (each behind
// prefix, for the --name=value form), or its file extensions, or any file.
Completions valueCompletions(const Flag& f, std::string_view typed, std::string_view prefix) {
  Completions out;
  if (!f.choices.empty()) {
    for (const std::string& c : f.choices) {
      if (text::startsWith(c, typed)) out.items.push_back(std::string(prefix) + c);
    }
    out.directive = kDirectiveNoFileComp;
  } else if (!f.fileExtensions.empty() && prefix.empty()) {
    out.items = f.fileExtensions;
    out.directive = kDirectiveFilterFileExt;
  }
  return out;
}

}  // namespace

Completions getCompletions(Command& root, const Args& args) {
  Completions out;
  const std::string toComplete = args.empty() ? std::string() : args.back();
  Args prior = args;
  if (!prior.empty()) prior.pop_back();

  Executor::Found found = Executor::find(root, prior);
  if (found.err || found.cmd == nullptr) return out;  // unknown command: let the shell decide
  Command& cmd = *found.cmd;
  cmd.initDefaultHelpFlag();
  const std::vector<Flag*> flags = Executor::mergedFlags(cmd);
  auto byName = [&](std::string_view n) { return flagNamed(flags, n); };
  auto byShort = [&](char ch) { return flagWithShorthand(flags, ch); };

  // Walk the words already typed: flags given, positionals, a flag still
  // waiting for its value.
  bool afterDashDash = false;
  Flag* pending = nullptr;
  std::vector<const Flag*> given;
  Args positionals;
  for (const std::string& s : found.rest) {
    if (afterDashDash) {
      positionals.push_back(s);
      continue;
    }
    if (pending != nullptr) {
      pending = nullptr;
      continue;
    }
    if (s == "--") {
      afterDashDash = true;
      continue;
    }
    if (text::startsWith(s, "--")) {
      std::string_view body = std::string_view(s).substr(2);
      std::size_t eq = body.find('=');
      if (Flag* f = byName(body.substr(0, eq))) {
        given.push_back(f);
        if (eq == std::string_view::npos && f->noOptDefVal.empty()) pending = f;
      }
      continue;
    }
    if (s.size() > 1 && s[0] == '-') {
      std::string_view shorts = std::string_view(s).substr(1);
      while (!shorts.empty()) {
        Flag* f = byShort(shorts[0]);
        if (f == nullptr) break;
        given.push_back(f);
        if (!f->noOptDefVal.empty()) {
          shorts.remove_prefix(1);
          continue;
        }
        if (shorts.size() == 1) pending = f;
        break;
      }
      continue;
    }
    positionals.push_back(s);
  }

  if (pending != nullptr) return valueCompletions(*pending, toComplete, "");

  if (!afterDashDash && !toComplete.empty() && toComplete[0] == '-') {
    if (std::size_t eq = toComplete.find('='); eq != std::string::npos) {
      // --name=value: the value, written after the flag.
      const Flag* f = text::startsWith(toComplete, "--")
                          ? byName(std::string_view(toComplete).substr(2, eq - 2))
                          : nullptr;
      if (f == nullptr || f->noOptDefVal.size() > 0) return out;
      return valueCompletions(*f, std::string_view(toComplete).substr(eq + 1),
                              std::string_view(toComplete).substr(0, eq + 1));
    }
    auto offer = [&](const std::vector<Flag*>& set) {
      std::vector<Flag*> sorted = set;
      std::sort(sorted.begin(), sorted.end(),
                [](const Flag* a, const Flag* b) { return a->name < b->name; });
      for (const Flag* f : sorted) {
        if (f->hidden) continue;
        bool already = std::find(given.begin(), given.end(), f) != given.end();
        if (already && !repeatable(*f)) continue;
        if (text::startsWith("--" + f->name, toComplete)) {
          out.items.push_back(item("--" + f->name, f->usage));
        }
        if (f->shorthand != 0 && toComplete == "-") {
          out.items.push_back(item(std::string("-") + f->shorthand, f->usage));
        }
      }
    };
    offer(Executor::localFlags(cmd));
    offer(Executor::inheritedFlags(cmd));
    out.directive = kDirectiveNoFileComp;
    return out;
  }

  // `help <command path>` completes command names.
  if (cmd.parent() != nullptr && cmd.parent()->parent() == nullptr && cmd.name() == "help" &&
      &cmd == cmd.parent()->findChild("help")) {
    Executor::Found target = Executor::find(root, positionals);
    if (!target.err && target.cmd != nullptr) addSubcommands(*target.cmd, toComplete, &out);
    out.directive = kDirectiveNoFileComp;
    return out;
  }

  if (cmd.hasSubCommands()) {
    if (positionals.empty() && !afterDashDash) addSubcommands(cmd, toComplete, &out);
    out.directive = kDirectiveNoFileComp;
    return out;
  }

  // Positional arguments: file names while the command still takes one.
  int allowed = -1;  // any number
  if (cmd.args.has_value()) {
    switch (cmd.args->kind) {
      case ArgRule::None: allowed = 0; break;
      case ArgRule::Exactly:
      case ArgRule::AtMost: allowed = cmd.args->n; break;
      default: break;
    }
  }
  if (allowed >= 0 && static_cast<int>(positionals.size()) >= allowed) {
    out.directive = kDirectiveNoFileComp;
  } else if (!cmd.argFileExtensions.empty()) {
    out.items = cmd.argFileExtensions;
    out.directive = kDirectiveFilterFileExt;
  }
  return out;
}

namespace {

// The script passes the words before the cursor and then the current word, and reads a last line
// such as ":4" as a bit mask. Bit 1 drops the result, bit 2 suppresses the space after a
// completion, and bit 4 turns off the file name fallback that "-o default" enables. Text after a
// tab is cut, as bash gets only the value. The -n option keeps "=" and ":" from splitting words.
constexpr std::string_view kBashScript = R"SCRIPT(# bash completion for @PROG@                              -*- shell-script -*-
#
# Load in the current shell:    source <(@PROG@ completion bash)

_@FUNC@_completion()
{
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local prog="${words[0]}"
    if [[ $prog == "~/"* ]]; then
        prog="$HOME/${prog#"~/"}"
    fi

    local out
    out=$("$prog" @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0

    local -a lines=()
    local line
    while IFS= read -r line; do
        lines+=("$line")
    done <<< "$out"

    local directive=0
    local last=${lines[${#lines[@]}-1]}
    if [[ $last == :* ]]; then
        directive=${last#:}
        unset 'lines[${#lines[@]}-1]'
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0

    COMPREPLY=()
    if (( directive & 1 )); then
        return 0
    fi
    if (( directive & 2 )); then
        compopt -o nospace 2>/dev/null
    fi
    if (( directive & 4 )); then
        compopt +o default 2>/dev/null
    fi
    if (( directive & 8 )); then
        # The lines are extensions: files that have one, and folders.
        local -a exts=()
        for line in "${lines[@]}"; do
            line=${line%%$'\t'*}
            [[ -n $line ]] && exts+=("$line")
        done
        compopt -o filenames 2>/dev/null
        local f ext
        while IFS= read -r f; do
            [[ -z $f ]] && continue
            if [[ -d $f ]]; then
                COMPREPLY+=("$f")
                continue
            fi
            for ext in "${exts[@]}"; do
                if [[ $f == *."$ext" ]]; then
                    COMPREPLY+=("$f")
                    break
                fi
            done
        done < <(compgen -f -- "$cur")
        return 0
    fi
    local cand
    for cand in "${lines[@]}"; do
        cand=${cand%%$'\t'*}
        [[ -n $cand ]] && COMPREPLY+=("$cand")
    done
    if declare -F __ltrim_colon_completions >/dev/null 2>&1; then
        __ltrim_colon_completions "$cur"
    fi
    return 0
}

complete -o default -F _@FUNC@_completion @PROG@
)SCRIPT";

// _describe separates value and description at a colon, so colons inside a value are escaped
// first. File names are tried when nothing matched and bit 4 is clear. The closing test serves two
// ways of loading: as an autoloaded function the script calls itself at once, while a sourced
// script registers with compdef.
constexpr std::string_view kZshScript = R"SCRIPT(#compdef @PROG@
# zsh completion for @PROG@
#
# Load in the current shell:    source <(@PROG@ completion zsh)

_@FUNC@()
{
    local prog=${words[1]}
    if [[ $prog == "~/"* ]]; then
        prog="$HOME/${prog#\~/}"
    fi
    local out
    out=$("$prog" @REQUEST@ "${(@)words[2,CURRENT-1]}" "${words[CURRENT]}" 2>/dev/null) || return 1

    local -a lines
    lines=("${(@f)out}")
    local directive=0
    if [[ ${lines[-1]} == :* ]]; then
        directive=${lines[-1]#:}
        lines[-1]=()
    fi
    [[ $directive == <-> ]] || directive=0
    (( directive & 1 )) && return 1

    if (( directive & 8 )); then
        # The lines are extensions: files that have one, and folders.
        local -a exts
        exts=(${lines%%$'\t'*})
        _files -g "*.(${(j:|:)exts})"
        return
    fi

    local -a comps
    local line value desc
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        value=${line%%$'\t'*}
        value=${value//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            desc=${line#*$'\t'}
            comps+=("$value:$desc")
        else
            comps+=("$value")
        fi
    done

    if (( ${#comps} > 0 )); then
        if (( directive & 2 )); then
            _describe -t values 'completions' comps -S '' && return 0
        else
            _describe -t values 'completions' comps && return 0
        fi
    fi
    if (( (directive & 4) == 0 )); then
        _files
        return
    fi
    return 1
}

if [[ "${funcstack[1]}" == "_@FUNC@" ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROG@
fi
)SCRIPT";

// The work happens in the condition given to -n: it fills a global list and succeeds when the list
// should be used. If it fails, the rule does not apply and fish can complete file names. With no
// results and bit 4 set it still succeeds, so the empty list combined with -f keeps file names
// away. Bit 2 is not consulted.
constexpr std::string_view kFishScript = R"SCRIPT(# fish completion for @PROG@
#
# Load in the current shell:    @PROG@ completion fish | source

function __@FUNC@_prepare_completions
    set -g __@FUNC@_comp_results
    set -l words (commandline -opc)
    set -l prog $words[1]
    set -e words[1]
    set -l cur (commandline -ct)
    set -l out ($prog @REQUEST@ $words $cur 2>/dev/null)
    or return 1

    set -l directive 0
    if test (count $out) -gt 0; and string match -q -r '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (math "bitand($directive, 1)") -ne 0
        return 1
    end
    if test (math "bitand($directive, 8)") -ne 0
        # Extensions: files that have one, and folders.
        for f in (complete -C"__@FUNC@_no_such_command $cur")
            set -l name (string split -m 1 \t -- $f)[1]
            if test -d "$name"
                set -a __@FUNC@_comp_results $name
                continue
            end
            for ext in $out
                if string match -q -- "*.$ext" $name
                    set -a __@FUNC@_comp_results $name
                    break
                end
            end
        end
        return 0
    end
    for line in $out
        if test -n "$line"
            set -a __@FUNC@_comp_results $line
        end
    end
    if test (count $__@FUNC@_comp_results) -eq 0; and test (math "bitand($directive, 4)") -eq 0
        # Nothing of ours: let fish complete file names.
        return 1
    end
    return 0
end

complete -c @PROG@ -e
complete -c @PROG@ -n '__@FUNC@_prepare_completions' -f -a '$__@FUNC@_comp_results'
)SCRIPT";

// Elements starting at or after the cursor are dropped, and a non-empty current word is taken off
// the end, since it is sent as its own argument. For "prog sub fi" with the cursor at the end,
// CompArgs holds only sub and Current is fi. Bits 1 and 4 are read here; bit 2 is not.
constexpr std::string_view kPowerShellScript = R"SCRIPT(# powershell completion for @PROG@
#
# Load in the current shell:    @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $Words = @()
    foreach ($Element in $CommandAst.CommandElements) {
        if ($Element.Extent.StartOffset -ge $CursorPosition) { break }
        $Words += $Element.Extent.Text
    }
    $Program = $Words[0]
    $CompArgs = @()
    if ($Words.Count -gt 1) { $CompArgs = @($Words[1..($Words.Count - 1)]) }
    # The word under the cursor is passed separately.
    if ($WordToComplete -ne '' -and $CompArgs.Count -gt 0) {
        if ($CompArgs.Count -eq 1) { $CompArgs = @() } else { $CompArgs = @($CompArgs[0..($CompArgs.Count - 2)]) }
    }
    $Current = $WordToComplete
    if ($Current -eq '' -and ($PSVersionTable.PSVersion.Major -lt 7 -or
            $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        # Older hosts drop empty arguments to native programs.
        $Current = '""'
    }

    $Out = @(& $Program @REQUEST@ @CompArgs $Current 2>$null)
    if ($Out.Count -eq 0) { return }
    $Directive = 0
    $Last = $Out[$Out.Count - 1]
    if ($Last -match '^:(\d+)$') {
        $Directive = [int]$Matches[1]
        if ($Out.Count -eq 1) { $Out = @() } else { $Out = $Out[0..($Out.Count - 2)] }
    }
    if (($Directive -band 1) -ne 0) { return }
    if (($Directive -band 8) -ne 0) {
        # The lines are extensions: files that have one, and folders.
        $Exts = @($Out | ForEach-Object { '.' + ($_ -split "`t", 2)[0] })
        Get-ChildItem -Path "$WordToComplete*" -ErrorAction SilentlyContinue |
            Where-Object { $_.PSIsContainer -or $Exts -contains $_.Extension } |
            ForEach-Object {
                $Name = Resolve-Path -Relative -LiteralPath $_.FullName
                [System.Management.Automation.CompletionResult]::new($Name, $Name, 'ProviderItem', $Name)
            }
        return
    }

    $Results = @()
    foreach ($Line in $Out) {
        if ($Line -eq '') { continue }
        $Parts = $Line -split "`t", 2
        $Value = $Parts[0]
        $Desc = if ($Parts.Count -gt 1 -and $Parts[1] -ne '') { $Parts[1] } else { $Value }
        $Results += [System.Management.Automation.CompletionResult]::new(
            $Value, $Value, 'ParameterValue', $Desc)
    }
    if ($Results.Count -eq 0 -and ($Directive -band 4) -ne 0) {
        # No file names either: offer nothing instead of the path fallback.
        return [System.Management.Automation.CompletionResult]::new(' ', ' ', 'ParameterValue', ' ')
    }
    $Results
}
)SCRIPT";

// Searches the template and never the output, so inserted text is not replaced again. from must
// not be empty, because pos would then stop advancing.
std::string replaceAll(std::string_view tmpl, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t i = tmpl.find(from, pos);
    if (i == std::string_view::npos) break;
    out.append(tmpl.substr(pos, i - pos));
    out.append(to);
    pos = i + from.size();
  }
  out.append(tmpl.substr(pos));
  return out;
}

// Maps each byte other than an ASCII letter or digit to an underscore: "my-tool" becomes
// "my_tool". A leading digit is fine, because the templates put an underscore before the name.
std::string funcName(std::string_view prog) {
  std::string f;
  for (char c : prog) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    f += ok ? c : '_';
  }
  return f;
}

// One row per supported shell. name is both the subcommand word and the key completionScript looks
// up, so a new row adds a shell to both. The views point at string literals and need no owner.
struct ShellInfo {
  std::string_view name;
  std::string_view tmpl;
  std::string_view longHelp;
};

// The %[1]s placeholder stands for the program's name.
constexpr ShellInfo kShells[] = {
    {"bash", kBashScript,
     "Generate the autocompletion script for the bash shell.\n\n"
     "This script works best with the 'bash-completion' package.\n"
     "If it is not installed already, you can install it via your OS's package manager.\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(%[1]s completion bash)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "#### Linux:\n\n"
     "\t%[1]s completion bash > /etc/bash_completion.d/%[1]s\n\n"
     "#### macOS:\n\n"
     "\t%[1]s completion bash > $(brew --prefix)/etc/bash_completion.d/%[1]s\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
    {"zsh", kZshScript,
     "Generate the autocompletion script for the zsh shell.\n\n"
     "If shell completion is not already enabled in your environment you will need\n"
     "to enable it.  You can execute the following once:\n\n"
     "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(%[1]s completion zsh)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "#### Linux:\n\n"
     "\t%[1]s completion zsh > \"${fpath[1]}/_%[1]s\"\n\n"
     "#### macOS:\n\n"
     "\t%[1]s completion zsh > $(brew --prefix)/share/zsh/site-functions/_%[1]s\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
    {"fish", kFishScript,
     "Generate the autocompletion script for the fish shell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t%[1]s completion fish | source\n\n"
     "To load completions for every new session, execute once:\n\n"
     "\t%[1]s completion fish > ~/.config/fish/completions/%[1]s.fish\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
    {"powershell", kPowerShellScript,
     "Generate the autocompletion script for powershell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t%[1]s completion powershell | Out-String | Invoke-Expression\n\n"
     "To load completions for every new session, add the output of the above command\n"
     "to your powershell profile.\n"},
};

}  // namespace

std::string completionScript(std::string_view shell, std::string_view prog, bool descriptions) {
  for (const ShellInfo& s : kShells) {
    if (s.name != shell) continue;
    // The program name goes in last, so a name that happens to contain one of the other markers is
    // left as it is.
    std::string out = replaceAll(s.tmpl, "@FUNC@", funcName(prog));
    out = replaceAll(out, "@REQUEST@", descriptions ? "__complete" : "__completeNoDesc");
    return replaceAll(out, "@PROG@", prog);
  }
  // An unknown shell gives an empty string, not an error.
  return {};
}

void initDefaultCompletionCmd(Command& root) {
  // ExecuteC calls this on each run; the lookup keeps a second run from adding the command twice
  // and lets a program supply its own "completion".
  if (!root.hasSubCommands() || root.findChild("completion") != nullptr) return;
  const std::string prog = root.name();
  Command& completion = root.add(Spec{
      .use = "completion",
      .shortHelp = "Generate the autocompletion script for the specified shell",
      .longHelp = fmt::format(
          "Generate the autocompletion script for {} for the specified shell.\n"
          "See each sub-command's help for details on how to use the generated script.\n",
          prog),
      .args = noArgs(),
  });
  for (const ShellInfo& s : kShells) {
    // Owned by the command; lives as long as the tree.
    auto noDesc = std::make_shared<bool>(false);
    std::string shell(s.name);
    Command& sub = completion.add(Spec{
        .use = shell,
        .shortHelp = "Generate the autocompletion script for " + shell,
        .longHelp = replaceAll(s.longHelp, "%[1]s", prog),
        .args = noArgs(),
        .run = [shell, noDesc](Command& c, const Args&) -> Status {
          c.outOrStdout() << completionScript(shell, c.root().name(), !*noDesc);
          return sys::flushOutput(c.outOrStdout());
        },
    });
    // The flag writes through a raw pointer, and the copy of noDesc held by the run function keeps
    // the target alive. Each shell has its own value, so the switch on one does not affect
    // another.
    sub.flags().switchVar(noDesc.get(), "no-descriptions", false,
                          "disable completion descriptions");
  }
}

void initCompleteCmd(Command& root) {
  for (std::string_view n : {"__complete", "__completeNoDesc"}) {
    if (root.findChild(n) != nullptr) continue;
    // Both commands produce the same candidates; the second only strips the descriptions.
    const bool descriptions = n == "__complete";
    // A raw pointer is enough, because the root owns the command that holds it.
    Command* rootPtr = &root;
    Command& c = root.add(Spec{
        .use = std::string(n) + " [command-line]",
        .shortHelp = "Request shell completion choices for the specified command-line",
        .run = [rootPtr, descriptions](Command& self, const Args& args) -> Status {
          Completions comps = getCompletions(*rootPtr, args);
          std::ostream& out = self.outOrStdout();
          // Each line is a copy, so it can be cut at the tab without touching comps. With no tab,
          // find yields npos and the line stays whole.
          for (std::string line : comps.items) {
            if (!descriptions) line = line.substr(0, line.find('\t'));
            out << text::trim(line) << "\n";
          }
          // The directive has to be the last line, since that is where the scripts look for it. It
          // is printed even when there are no candidates.
          out << ":" << comps.directive << "\n";
          return sys::flushOutput(out);
        },
        .hidden = true,
    });
    // The words belong to the line being completed. Parsed here, a "--help" among them would print
    // help for this command, and a half-typed flag would fail as unknown.
    c.disableFlagParsing = true;
  }
}

}  // namespace zururirodo::cobrax
