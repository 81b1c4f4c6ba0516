#!/usr/bin/env bash
# Compiles every source file of the project with clang and libc++ (what
# macOS builds with), warnings as errors, objects only: Debian's C++
# libraries are built against libstdc++, so nothing links. Include paths and
# definitions come from the build folder's compile_commands.json.
# usage: scripts/libcxx_check.sh [build-dir] (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
CXX=${LIBCXX_CXX:-clang++-16}
JOBS=${JOBS:-2}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: configure $build first" >&2
  exit 1
fi

# One line per source under src/ and tests/: file, then the -I/-isystem/-D
# flags of its command (the compiler's own flags are replaced by ours).
python3 - "$build/compile_commands.json" > "$build/libcxx-check.list" <<'PY'
import json, os, shlex, sys
root = os.getcwd()
for entry in json.load(open(sys.argv[1])):
    f = os.path.relpath(entry["file"], root)
    if not (f.startswith("src/") or f.startswith("tests/")) or not f.endswith(".cpp"):
        continue
    args = entry.get("arguments") or shlex.split(entry["command"])
    keep, i = [], 0
    while i < len(args):
        a = args[i]
        if a in ("-I", "-isystem", "-D"):
            keep += [a, args[i + 1]]; i += 2; continue
        if a.startswith(("-I", "-isystem", "-D")):
            keep.append(a)
        i += 1
    print(shlex.join([f] + keep))
PY

check() {
  local line=$1
  eval "set -- $line"
  local file=$1
  shift
  "$CXX" -stdlib=libc++ -std=c++2b -Werror -Wall -Wextra -Wpedantic -fsyntax-only "$@" "$file" ||
    { echo "libc++: $file does not compile" >&2; return 1; }
}
export -f check
export CXX
count=$(wc -l < "$build/libcxx-check.list")
tr '\n' '\0' < "$build/libcxx-check.list" | xargs -0 -P "$JOBS" -I{} bash -c 'check "$1"' _ {}
echo "libc++: $count files compile"
