#!/usr/bin/env bash
# `batch offline` of N metric IDs (default 500) against the fake sibling CLI:
# items per second, and the share of the wall time spent outside the sibling
# children. (Its target, under 10%, was set when every item was a run of its
# own; with one run per 200 items the fake children have almost nothing to
# do, so the tool's fixed start-up and report dominate the share while the
# whole command got some 50 times faster: judge by the absolute figures and
# the RUN_MS rows below.)
#
# The children's share is taken from a baseline: the same N requests run
# directly against the fake with the same routes and environment, as the
# tool sends them (`fetch --batch` runs of 200 requests, the request lines
# on standard input), one run after the other, each started with
# posix_spawn and waited for; the baseline is timed inside its launcher, so
# the launcher's own start-up is not counted. Whatever the tool's run takes
# beyond that is the tool's own cost: start-up, reading the ID file, pipes,
# environment and waiting for each child, checking each answer and printing
# the report. `batch offline --dry-run` of the same IDs is timed too: the
# tool's work without any child.
#
# Each measurement is repeated RUNS times (default 5), interleaved so that
# machine noise hits all alike; medians are reported.
#
# Then the cost of sibling runs themselves, with a fake that takes RUN_MS
# (default 100) milliseconds a run, as a run on a user's machine does (npm
# launcher, native start, TLS handshake): the same `batch offline` of IDS,
# and `template normalize` with ID resolution of a list naming 20 datasets
# in 5 projects (1 + 1 + 5 + 20 = 27 reads), each before (a sibling without
# --batch: one run per request, after the one rejected --batch attempt) and
# after (independent requests in one `fetch --batch` run: offline in runs of
# 200, normalize in two waves). The before rows take long (IDS x RUN_MS), so
# they are timed SLOW_RUNS times (default 1). RUN_MS=0 skips this part.
#
# Usage: bench/batch_offline_bench.sh [BUILD_DIR] [IDS] [RUNS]
set -euo pipefail

build_dir=${1:-build}
count=${2:-500}
runs=${3:-5}
run_ms=${RUN_MS:-100}
slow_runs=${SLOW_RUNS:-1}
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
import json, os, sys, time
fake, requests = sys.argv[1], sys.argv[2]
paths = open(requests).read().split()
chunks = []
for start in range(0, len(paths), 200):
    lines = [json.dumps({"id": str(k + 1), "method": "POST", "path": p}, separators=(",", ":"))
             for k, p in enumerate(paths[start:start + 200])]
    chunks.append(("\n".join(lines) + "\n").encode())
null = os.open(os.devnull, os.O_RDWR)
start = time.perf_counter_ns()
for data in chunks:
    r, w = os.pipe()
    actions = [(os.POSIX_SPAWN_DUP2, r, 0), (os.POSIX_SPAWN_DUP2, null, 1),
               (os.POSIX_SPAWN_CLOSE, w)]
    pid = os.posix_spawn(fake, [fake, "fetch", "--batch"], os.environ, file_actions=actions)
    os.close(r)
    os.write(w, data)
    os.close(w)
    _, status = os.waitpid(pid, 0)
    if status != 0:
        sys.exit("direct batch run failed")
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
  printf "%-44s %9.1f ms  (%.3f ms/item)\n", "fake-vuzozir direct, same batch runs", direct / 1000, direct / 1000 / n
  printf "%-44s %9.1f ms\n", "zururirodo batch offline --dry-run", dry / 1000
  printf "%-44s %9.1f ms  (%.3f ms/item)\n", "batch minus direct runs", outside / 1000, outside / 1000 / n
  printf "share outside the children, by the baseline: %.1f%%  (the < 10%% target was for one run per item)\n", share
  if (cpu >= 0) {
    cshare = 100 * cpu / tool
    printf "%-44s %9.1f ms  (%.3f ms/item)\n", "zururirodo own CPU (perf, children excluded)", cpu / 1000, cpu / 1000 / n
    printf "share outside the children, by own CPU:  %.1f%%\n", cshare
  } else {
    print "perf not usable here: own-CPU estimate skipped"
  }
}'

(( run_ms > 0 )) || exit 0

# ---- with the cost of a sibling run ---------------------------------------------------------

cat > "$work/platform.json" <<'JSON'
{"routes":[
  {"method":"POST","path":"/api/metric-platform/metrics/","match":"prefix",
   "json":{"success":true,"data":{"status":"OFFLINE"}}},
  {"method":"GET","path":"/api/metric-attr-config","json":{"result":"ok","data":[
    {"id":"a1","name":"业务域","required":true,"enabled":true,"optionValue":["零售"]}]}},
  {"method":"GET","path":"/api/metric-platform/projects","json":{"result":"ok","data":[
    {"id":"p1","name":"主题1"},{"id":"p2","name":"主题2"},{"id":"p3","name":"主题3"},
    {"id":"p4","name":"主题4"},{"id":"p5","name":"主题5"},{"id":"px","name":"其他"}]}},
  {"method":"GET","path":"/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=","match":"prefix",
   "json":{"result":"ok","data":{"id":"root","contents":[{"id":"dir-gmv","name":"GMV"}]}}},
  {"method":"GET","path":"/api/directory/DATA_SET/search?","match":"prefix",
   "json":{"result":"ok","data":{"list":[
     {"id":"ds1","name":"数据集1"},{"id":"ds2","name":"数据集2"},{"id":"ds3","name":"数据集3"},
     {"id":"ds4","name":"数据集4"},{"id":"ds5","name":"数据集5"},{"id":"ds6","name":"数据集6"},
     {"id":"ds7","name":"数据集7"},{"id":"ds8","name":"数据集8"},{"id":"ds9","name":"数据集9"},
     {"id":"ds10","name":"数据集10"},{"id":"ds11","name":"数据集11"},{"id":"ds12","name":"数据集12"},
     {"id":"ds13","name":"数据集13"},{"id":"ds14","name":"数据集14"},{"id":"ds15","name":"数据集15"},
     {"id":"ds16","name":"数据集16"},{"id":"ds17","name":"数据集17"},{"id":"ds18","name":"数据集18"},
     {"id":"ds19","name":"数据集19"},{"id":"ds20","name":"数据集20"}]}}}
]}
JSON
{
  echo "指标名称,指标类型,业务口径,指标主题名称,保存至,数据集,来源字段,聚合方式,适用维度,责任人"
  for d in $(seq 20); do
    echo "指标$d,原子,合计,主题$(( (d - 1) % 5 + 1 )),GMV,数据集$d,amount,求和,日期,张三"
  done
} > "$work/metrics.csv"
export FAKE_VUZOZIR_ROUTES="$work/platform.json"
export FAKE_VUZOZIR_RUN_MS="$run_ms"
export FAKE_VUZOZIR_LOG="$work/slow.log"

offline_slow() { "$bin" batch offline --file "$work/ids.json" > "$work/offline.json"; }
normalize_slow() {
  "$bin" template normalize "$work/metrics.csv" --out "$work/std.xlsx" --report "$work/std.json" \
    > "$work/normalize.json"
}
# One timed run of "$@" in microseconds, with the number of sibling runs it
# made appended after a blank; the output is checked against the first one.
slow_sample() {
  local t n
  : > "$work/slow.log"
  t=$(time_us "$@")
  n=$(wc -l < "$work/slow.log")
  echo "$t $n"
}

# Sanity, and the outputs both paths must share.
offline_slow
grep -q "\"succeeded\": $count," "$work/offline.json" || { echo "batch_offline_bench: slow offline failed" >&2; exit 1; }
normalize_slow
grep -q '"readyRowCount": 20' "$work/normalize.json" || {
  echo "batch_offline_bench: normalize did not resolve every row" >&2
  head -c 2000 "$work/normalize.json" >&2
  exit 1
}
cp "$work/offline.json" "$work/offline.after.json"
cp "$work/normalize.json" "$work/normalize.after.json"

declare -A slow_t slow_n
sample_into() {  # KEY MODE FN
  local key=$1 mode=$2 fn=$3 t n
  if [[ $mode == before ]]; then
    read -r t n < <(export FAKE_VUZOZIR_NO_BATCH=1; slow_sample "$fn")
  else
    read -r t n < <(slow_sample "$fn")
  fi
  slow_t[$key]+="$t "
  slow_n[$key]=$n
}
for _ in $(seq "$slow_runs"); do
  sample_into offline_before before offline_slow
  cmp -s "$work/offline.json" "$work/offline.after.json" || { echo "batch_offline_bench: offline reports differ" >&2; exit 1; }
  sample_into normalize_before before normalize_slow
  cmp -s "$work/normalize.json" "$work/normalize.after.json" || { echo "batch_offline_bench: normalize results differ" >&2; exit 1; }
done
for _ in $(seq "$runs"); do
  sample_into offline_after after offline_slow
  sample_into normalize_after after normalize_slow
done

# shellcheck disable=SC2086
row() {  # LABEL KEY_BEFORE KEY_AFTER
  local b a
  b=$(median ${slow_t[$2]})
  a=$(median ${slow_t[$3]})
  awk -v label="$1" -v b="$b" -v a="$a" -v nb="${slow_n[$2]}" -v na="${slow_n[$3]}" 'BEGIN {
    printf "%-34s %9.1f ms (%4d runs) %9.1f ms (%2d runs)  %6.1fx\n", label, b / 1000, nb, a / 1000, na, b / a
  }'
}
echo
echo "with a sibling run costing $run_ms ms (before: $slow_runs sample(s), after: median of $runs):"
printf "%-34s %25s %23s  %7s\n" "" "before (one run each)" "after (fetch --batch)" "speed-up"
row "batch offline, $count IDs" offline_before offline_after
row "template normalize, 27 reads" normalize_before normalize_after
