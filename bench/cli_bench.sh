#!/usr/bin/env bash
# Start-up cost of the command line: median wall time of
#   zururirodo --help
#   zururirodo fetch GET /x        (through the fake sibling CLI)
#   fake-vuzozir fetch GET /x      (the same request without zururirodo)
# over RUNS runs each (default 200), interleaved so that machine noise hits
# all three alike. Targets: --help <= 5 ms; fetch <= 3 ms above the direct run.
#
# Usage: bench/cli_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build_dir=${1:-build}
runs=${2:-200}
bin="$build_dir/zururirodo"
fake="$build_dir/fake-vuzozir"
for f in "$bin" "$fake"; do
  if [[ ! -x $f ]]; then
    echo "cli_bench: $f not found; build first (make build)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/routes.json" <<'JSON'
{"routes":[{"method":"GET","path":"/x","json":{"result":"ok","data":{"id":"x"}}}]}
JSON

# Nothing from the caller's environment steers either program.
while IFS= read -r name; do
  unset "$name"
done < <(compgen -e | grep -E '^(VUZOZIR_|NORVANE_|CLIFETCH_|ZURURIRODO_|FAKE_VUZOZIR_)' || true)
export VUZOZIR_USAGE_STATS=0
export VUZOZIR_CONFIG_DIR="$work/config"
export VUZOZIR_PATH
VUZOZIR_PATH=$(cd "$(dirname "$fake")" && pwd)/$(basename "$fake")
export FAKE_VUZOZIR_ROUTES="$work/routes.json"

# Sanity: every command works before it is timed.
"$bin" --help > /dev/null
[[ $("$bin" fetch GET /x) == '{"data":{"id":"x"},"result":"ok"}' ]] || {
  echo "cli_bench: zururirodo fetch GET /x did not answer as expected" >&2
  exit 1
}
"$fake" fetch GET /x > /dev/null

# Microseconds of one run ($EPOCHREALTIME: no extra process per sample).
time_us() {
  local start end
  start=$EPOCHREALTIME
  "$@" > /dev/null
  end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) ))
}

help_t=() fetch_t=() direct_t=()
for _ in $(seq 5); do  # warm caches
  "$bin" --help > /dev/null; "$bin" fetch GET /x > /dev/null; "$fake" fetch GET /x > /dev/null
done
for _ in $(seq "$runs"); do
  help_t+=("$(time_us "$bin" --help)")
  fetch_t+=("$(time_us "$bin" fetch GET /x)")
  direct_t+=("$(time_us "$fake" fetch GET /x)")
done

median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
ms() { awk -v us="$1" 'BEGIN { printf "%.2f ms", us / 1000 }'; }

help_m=$(median "${help_t[@]}")
fetch_m=$(median "${fetch_t[@]}")
direct_m=$(median "${direct_t[@]}")
over=$(( fetch_m - direct_m ))

verdict() { if (( $1 <= $2 )); then echo "ok"; else echo "OVER TARGET"; fi; }
echo "runs per command: $runs"
printf '%-34s median %s   (target <= 5 ms: %s)\n' "zururirodo --help" "$(ms "$help_m")" "$(verdict "$help_m" 5000)"
printf '%-34s median %s\n' "fake-vuzozir fetch GET /x" "$(ms "$direct_m")"
printf '%-34s median %s   (+%s over direct; target <= 3 ms: %s)\n' "zururirodo fetch GET /x" \
  "$(ms "$fetch_m")" "$(ms "$over")" "$(verdict "$over" 3000)"
