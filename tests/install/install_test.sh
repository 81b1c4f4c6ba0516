#!/usr/bin/env bash
# Installs the build into a scratch prefix through DESTDIR and checks what a
# user gets there: the binary, one man page per command of the tree (and no
# other), pages that render without warnings and say what --help says, and
# completion files that each shell finds and loads.
#
#   install_test.sh CMAKE BUILD_DIR
set -euo pipefail

cmake=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix=/opt/zr
dest=$scratch/dest
P=$dest$prefix
DESTDIR=$dest "$cmake" --install "$build" --prefix "$prefix" >/dev/null

# Everything under the prefix, nothing beside it.
outside=$(find "$dest" -mindepth 1 -not -path "$P" -not -path "$P/*" -not -type d)
[[ -z $outside ]] || fail "written outside the prefix: $outside"
for d in $(find "$dest" -mindepth 1 -type d -not -path "$P/*"); do
  [[ $P == "$d" || $P == "$d"/* ]] || fail "directory outside the prefix: $d"
done

expected_files="bin/zururirodo
share/bash-completion/completions/zururirodo
share/doc/zururirodo/README.md
share/doc/zururirodo/copyright
share/fish/vendor_completions.d/zururirodo.fish
share/zsh/site-functions/_zururirodo"
got_files=$(cd "$P" && find . -type f -not -path './share/man/man1/*' | sed 's|^\./||' | LC_ALL=C sort)
[[ $got_files == "$expected_files" ]] ||
  fail "installed files differ:$(diff <(echo "$expected_files") <(echo "$got_files") || true)"
[[ -x $P/bin/zururirodo ]] || fail "bin/zururirodo is not executable"

# The installed program, as a user runs it: nothing of the build tree on the
# way, no usage event, the home in the scratch folder.
home=$scratch/home
mkdir -p "$home"
userenv=(env -i "PATH=$P/bin:/usr/bin:/bin" "HOME=$home" "XDG_CONFIG_HOME=$home/.config"
         "XDG_DATA_DIRS=$P/share:/usr/share" VUZOZIR_USAGE_STATS=0 LANG=C.UTF-8)
zr() { "${userenv[@]}" zururirodo "$@"; }

help_out=$(zr --help) || fail "zururirodo --help failed"
[[ $help_out == *"Norvane BI"*"Usage:"*"Available Commands:"* ]] ||
  fail "zururirodo --help printed: $help_out"

# The command tree as --help lists it, depth first. `help` is the parser's
# spelling of --help and has no page of its own.
tree_pages=()
declare -A help_of
walk() {
  local name
  name=$(IFS=-; echo "zururirodo${*:+-$*}")
  tree_pages+=("$name")
  help_of[$name]=$(zr "$@" --help) || fail "zururirodo $* --help failed"
  local sub
  for sub in $(awk '/^Available Commands:/ {on = 1; next} on && /^$/ {exit} on {print $1}' \
               <<<"${help_of[$name]}" | grep -vx help); do
    walk "$@" "$sub"
  done
}
walk
[[ ${#tree_pages[@]} -gt 20 ]] || fail "only ${#tree_pages[@]} commands found in the tree"
man1=$P/share/man/man1
want=$(printf '%s.1\n' "${tree_pages[@]}" | LC_ALL=C sort)
have=$(ls "$man1" | LC_ALL=C sort)
[[ $want == "$have" ]] ||
  fail "man pages differ from the command tree (< tree, > installed):$(diff <(echo "$want") <(echo "$have") || true)"

# Each page: roff without warnings, a NAME line the whatis database can
# index, and the flags its command's --help lists.
long_flags() { grep -o -- '--[a-z][a-z0-9-]*' | LC_ALL=C sort -u; }
for name in "${tree_pages[@]}"; do
  page=$man1/$name.1
  [[ -f $page ]] || continue
  warnings=$(groff -k -ww -z -man -Tutf8 "$page" 2>&1)
  [[ -z $warnings ]] || fail "$name.1: groff: $warnings"
  lexgrog "$page" >/dev/null 2>&1 || fail "$name.1: lexgrog finds no NAME line"
  help_flags=$(sed -n '/^Flags:/,$p' <<<"${help_of[$name]}" | long_flags)
  page_flags=$(sed -n 's/.*\\fB\\-\\-\([a-z0-9\\-]*\)\\fR.*/--\1/p' "$page" | sed 's/\\-/-/g' |
    LC_ALL=C sort -u)
  [[ $help_flags == "$page_flags" ]] ||
    fail "$name.1: flags differ from --help:$(diff <(echo "$help_flags") <(echo "$page_flags") || true)"
done

# man renders the page of `template normalize` with the flag and its help
# text as --help gives it.
flag_help=$(sed -n 's/^ *--skip-id-resolve  *//p' <<<"${help_of[zururirodo-template-normalize]}")
[[ -n $flag_help ]] || fail "template normalize --help lists no --skip-id-resolve"
rendered=$("${userenv[@]}" MANWIDTH=100 man --warnings=w -l "$man1/zururirodo-template-normalize.1" 2>"$scratch/man.err") ||
  fail "man -l zururirodo-template-normalize.1 failed: $(cat "$scratch/man.err")"
[[ ! -s $scratch/man.err ]] || fail "man -l warned: $(cat "$scratch/man.err")"
[[ $rendered == *"--skip-id-resolve"* ]] || fail "man page lacks --skip-id-resolve: $rendered"
[[ $rendered == *"$flag_help"* ]] || fail "man page lacks the help text \"$flag_help\""
# And man finds the pages by name under the prefix.
"${userenv[@]}" MANPATH="$P/share/man" man -w zururirodo-template-normalize >/dev/null 2>&1 ||
  fail "man -w zururirodo-template-normalize finds no page under the prefix"

# bash: the file registers the completion when sourced, and bash-completion
# loads it on demand from the prefix.
comp=$P/share/bash-completion/completions/zururirodo
out=$("${userenv[@]}" bash --norc --noprofile -c 'source "$1" && complete -p zururirodo' bash "$comp" 2>&1) ||
  fail "bash: sourcing the completion file: $out"
[[ $out == "complete "*" zururirodo" ]] || fail "bash: complete -p zururirodo printed: $out"
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  out=$("${userenv[@]}" bash --norc --noprofile -c \
    'source /usr/share/bash-completion/bash_completion; __load_completion zururirodo && complete -p zururirodo' 2>&1) ||
    fail "bash-completion does not load the installed file: $out"
fi

# zsh: compinit finds _zururirodo in site-functions and the function loads.
if command -v zsh >/dev/null; then
  out=$("${userenv[@]}" zsh -f -c 'fpath=($1 $fpath); autoload -Uz compinit; compinit -u -D
print -r -- ${_comps[zururirodo]}; autoload +X _zururirodo' zsh "$P/share/zsh/site-functions" 2>&1) ||
    fail "zsh: loading _zururirodo: $out"
  [[ $out == "_zururirodo" ]] || fail "zsh: compinit registered: $out"
fi

# fish: the vendor completions of the prefix are found by themselves and
# complete through the installed binary.
if command -v fish >/dev/null; then
  out=$(cd "$scratch" && "${userenv[@]}" fish -c 'complete -C"zururirodo bat"' 2>&1) ||
    fail "fish: $out"
  [[ $out == "batch"$'\t'* ]] || fail "fish: complete -C'zururirodo bat' printed: $out"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree under $prefix: ${#tree_pages[@]} man pages, completion files for bash, zsh, fish"
