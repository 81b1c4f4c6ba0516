#!/usr/bin/env bash
# `batch offline` of N metric IDs (default 500) against the fake sibling CLI:
# items per second, and the share of the wall time spent outside the sibling
# children (target under 10%).
#
# The children's share is taken from a baseline: the same N requests run
# directly against the fake with the same routes and environment, one after
# the other, each started with posix_spawn (as the tool starts them) and
# waited for; the baseline is timed inside its launcher, so the launcher's
# own start-up is not counted. Whatever the tool's run takes beyond that is
# the tool's own cost: start-up, reading the ID file, pipes, environment and
# waiting for each child, checking each answer and printing the report. `batch offline --dry-run`
# of the same IDs is timed too: the tool's work without any child.
#
# Each measurement is repeated RUNS times (default 5), interleaved so that
# machine noise hits all alike; medians are reported.
#
# Usage: bench/batch_offline_bench.sh [BUILD_DIR] [IDS] [RUNS]
set -euo pipefail

build_dir=${1:-build}
count=${2:-500}
runs=${3:-5}
bin="$build_dir/zururirodo"
fake="$build_dir/fake-vuzozir"
for f in "$bin" "$fake"; do
  if [[ ! -x $f ]]; then
    echo "batch_offline_bench: $f not found; build first (make build)" >&2
    exit 1
  fi
done
command -v python3 > /dev/null || { echo "batch_offline_bench: python3 is needed for the baseline" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/routes.json" <<'JSON'
{"routes":[{"method":"POST","path":"/api/metric-platform/metrics/","match":"prefix",
            "json":{"success":true,"data":{"status":"OFFLINE"}}}]}
JSON

# The ID file, and the same requests for the direct runs.
{
  printf '{"ids":['
  for i in $(seq "$count"); do
    (( i > 1 )) && printf ','
    printf '"metric-%05d"' "$i"
  done
  printf ']}\n'
} > "$work/ids.json"
for i in $(seq "$count"); do
  printf '/api/metric-platform/metrics/metric-%05d/offline\n' "$i"
done > "$work/requests.txt"

# Nothing from the caller's environment steers either program; the children
# see what the tool would hand them.
while IFS= read -r name; do
  unset "$name"
done < <(compgen -e | grep -E '^(VUZOZIR_|NORVANE_|CLIFETCH_|ZURURIRODO_|FAKE_VUZOZIR_)' || true)
export VUZOZIR_USAGE_STATS=0
export VUZOZIR_CONFIG_DIR="$work/config"
export VUZOZIR_PATH
VUZOZIR_PATH=$(cd "$(dirname "$fake")" && pwd)/$(basename "$fake")
export FAKE_VUZOZIR_ROUTES="$work/routes.json"

run_tool() { "$bin" batch offline --file "$work/ids.json" > "$work/report.json"; }
run_dry() { "$bin" batch offline --file "$work/ids.json" --dry-run > /dev/null; }
# Prints the microseconds the direct runs took.
direct_us() {
  VUZOZIR_STRUCTURED_ERROR=1 NORVANE_REQUEST_CLIENT=zururirodo \
    NORVANE_REQUEST_COMMAND=batch.offline python3 - "$VUZOZIR_PATH" "$work/requests.txt" <<'PY'
import os, sys, time
fake, requests = sys.argv[1], sys.argv[2]
paths = open(requests).read().split()
null = os.open(os.devnull, os.O_RDWR)
actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1)]
start = time.perf_counter_ns()
for path in paths:
    pid = os.posix_spawn(fake, [fake, "fetch", "POST", path], os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    if status != 0:
        sys.exit("direct run failed for " + path)
print((time.perf_counter_ns() - start) // 1000)
PY
}

# Sanity before timing: every item succeeds, and the direct runs answer.
run_tool
grep -q "\"succeeded\": $count," "$work/report.json" || {
  echo "batch_offline_bench: the batch did not succeed for all $count IDs" >&2
  head -c 2000 "$work/report.json" >&2
  exit 1
}
direct_us > /dev/null
run_dry

# Microseconds of one run ($EPOCHREALTIME: no extra process per sample).
time_us() {
  local start end
  start=$EPOCHREALTIME
  "$@"
  end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

# Milliseconds of CPU the zururirodo process itself used (children
# excluded), or nothing when perf cannot count.
own_cpu_ms() {
  perf stat -x, --no-inherit -e task-clock -- "$bin" batch offline --file "$work/ids.json" \
    2>&1 > /dev/null | awk -F, '$3 == "task-clock" { print $1 }'
}
use_perf=no
if command -v perf > /dev/null && [[ -n $(own_cpu_ms 2> /dev/null) ]]; then
  use_perf=yes
fi

tool_t=() direct_t=() dry_t=() cpu_t=()
for _ in $(seq "$runs"); do
  tool_t+=("$(time_us run_tool)")
  direct_t+=("$(direct_us)")
  dry_t+=("$(time_us run_dry)")
  if [[ $use_perf == yes ]]; then
    cpu_t+=("$(own_cpu_ms | awk '{ printf "%d", $1 * 1000 }')")
  fi
done

median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

tool_m=$(median "${tool_t[@]}")
direct_m=$(median "${direct_t[@]}")
dry_m=$(median "${dry_t[@]}")
cpu_m=-1
if [[ $use_perf == yes ]]; then
  cpu_m=$(median "${cpu_t[@]}")
fi

awk -v n="$count" -v runs="$runs" -v tool="$tool_m" -v direct="$direct_m" -v dry="$dry_m" \
  -v cpu="$cpu_m" 'BEGIN {
  outside = tool - direct
  share = 100 * outside / tool
  printf "IDs per run: %d, runs: %d (medians)\n", n, runs
  printf "%-44s %9.1f ms  (%.0f items/s, %.3f ms/item)\n", "zururirodo batch offline (fake sibling)", tool / 1000, n / (tool / 1e6), tool / 1000 / n
  printf "%-44s %9.1f ms  (%.3f ms/run)\n", "fake-vuzozir direct, same requests", direct / 1000, direct / 1000 / n
  printf "%-44s %9.1f ms\n", "zururirodo batch offline --dry-run", dry / 1000
  printf "%-44s %9.1f ms  (%.3f ms/item)\n", "batch minus direct runs", outside / 1000, outside / 1000 / n
  printf "share outside the children, by the baseline: %.1f%%  (target < 10%%: %s)\n", share, share < 10 ? "ok" : "OVER TARGET"
  if (cpu >= 0) {
    cshare = 100 * cpu / tool
    printf "%-44s %9.1f ms  (%.3f ms/item)\n", "zururirodo own CPU (perf, children excluded)", cpu / 1000, cpu / 1000 / n
    printf "share outside the children, by own CPU:  %.1f%%  (target < 10%%: %s)\n", cshare, cshare < 10 ? "ok" : "OVER TARGET"
  } else {
    print "perf not usable here: own-CPU estimate skipped"
  }
}'
