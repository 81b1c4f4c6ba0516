#!/usr/bin/env bash
# Start-up cost in instructions (callgrind, deterministic, our process only:
# children such as the sibling CLI are not followed) of
#   zururirodo --help
#   zururirodo fetch GET /x                 (through the fake sibling CLI)
#   zururirodo template schema --type atomic
# next to print-args, a C program that only prints its arguments, linked
# with the same options. Targets: --help and fetch <= 1.0 M instructions.
#
# Usage: bench/startup_bench.sh [BUILD_DIR]
# BUILD_DIR must be configured with -DZR_BUILD_BENCH=ON (for print-args).
set -euo pipefail

build_dir=${1:-build}
bin="$build_dir/zururirodo"
fake="$build_dir/fake-vuzozir"
floor="$build_dir/bench/print-args"
for f in "$bin" "$fake" "$floor"; do
  if [[ ! -x $f ]]; then
    echo "startup_bench: $f not found; build with -DZR_BUILD_BENCH=ON first (make bench)" >&2
    exit 1
  fi
done
if ! command -v valgrind > /dev/null; then
  echo "startup_bench: valgrind not found (Debian package valgrind)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/routes.json" <<'JSON'
{"routes":[{"method":"GET","path":"/x","json":{"result":"ok","data":{"id":"x"}}}]}
JSON

# Nothing from the caller's environment steers the programs.
while IFS= read -r name; do
  unset "$name"
done < <(compgen -e | grep -E '^(VUZOZIR_|NORVANE_|CLIFETCH_|ZURURIRODO_|FAKE_VUZOZIR_)' || true)
export VUZOZIR_USAGE_STATS=0
export VUZOZIR_CONFIG_DIR="$work/config"
export VUZOZIR_PATH
VUZOZIR_PATH=$(cd "$(dirname "$fake")" && pwd)/$(basename "$fake")
export FAKE_VUZOZIR_ROUTES="$work/routes.json"

# Sanity: every command works before it is measured.
"$bin" --help > /dev/null
[[ $("$bin" fetch GET /x) == '{"data":{"id":"x"},"result":"ok"}' ]] || {
  echo "startup_bench: zururirodo fetch GET /x did not answer as expected" >&2
  exit 1
}
"$bin" template schema --type atomic > /dev/null

# Instructions executed by one run (the "totals:" line of callgrind's output).
instructions() {
  local out="$work/callgrind.out"
  rm -f "$out"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" > /dev/null 2> "$work/valgrind.log" || {
    cat "$work/valgrind.log" >&2
    echo "startup_bench: $* failed under callgrind" >&2
    exit 1
  }
  awk '/^totals:/ { print $2 }' "$out"
}

floor_n=$(instructions "$floor" --help)
help_n=$(instructions "$bin" --help)
fetch_n=$(instructions "$bin" fetch GET /x)
schema_n=$(instructions "$bin" template schema --type atomic)

mi() { awk -v n="$1" 'BEGIN { printf "%6.2f M", n / 1e6 }'; }
verdict() { if (( $1 <= $2 )); then echo "target <= $(mi "$2"): ok"; else echo "target <= $(mi "$2"): OVER TARGET"; fi; }
row() { printf '%-42s %s (%9d) instructions  %s\n' "$1" "$(mi "$2")" "$2" "${3:-}"; }
row "print-args --help (C, same link options)" "$floor_n"
row "zururirodo --help" "$help_n" "$(verdict "$help_n" 1000000)"
row "zururirodo fetch GET /x" "$fetch_n" "$(verdict "$fetch_n" 1000000)"
row "zururirodo template schema --type atomic" "$schema_n"
