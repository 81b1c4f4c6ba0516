#!/usr/bin/env bash
# Peak memory (maximum resident set) of whole commands on large platform
# answers, against a sibling script that prints a prepared answer:
#   fetch GET               on a 100 MB response (passed through unparsed)
#   business-dict list      on a 10 MB response, JSON and table output
#   fetch GET               on a tiny response (the base every command pays)
# Each figure is also given as a multiple of the response size. Targets:
# fetch <= 2.5x the response, business-dict list <= 4x (both outputs).
# With BENCH_SUMMARY set, the business-dict rows are appended to that file
# (make bench prints them together at the end).
#
# Usage: bench/memory_bench.sh [BUILD_DIR] [FETCH_MB] [LIST_MB]
set -euo pipefail

build_dir=${1:-build}
fetch_mb=${2:-100}
list_mb=${3:-10}
bin="$build_dir/zururirodo"
if [[ ! -x $bin ]]; then
  echo "memory_bench: $bin not found; build first (make build)" >&2
  exit 1
fi
if [[ ! -x /usr/bin/time ]]; then
  echo "memory_bench: needs GNU time (/usr/bin/time)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$fetch_mb" "$list_mb" <<'PY'
import json, sys
work, fetch_mb, list_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

# fetch: rows of a JSON array, exactly fetch_mb * 10^6 bytes with the line feed.
size = fetch_mb * 1000 * 1000
row = '{"id":"m%08d","name":"销售额","value":12345.678},'
with open(f"{work}/fetch.json", "w", encoding="utf-8") as f:
    f.write('{"data":[')
    written, i = len('{"data":['), 0
    while written < size - 64:
        r = row % i
        f.write(r)
        written += len(r.encode())
        i += 1
    tail = '{}]}'
    f.write(tail + " " * (size - written - len(tail) - 1) + "\n")

# business-dict list: one page of dictionaries, about list_mb * 10^6 bytes.
items, total, i = [], 0, 0
while total < list_mb * 1000 * 1000:
    item = {"id": f"bd{i:07d}", "name": f"业务字典{i}", "desc": "口径说明：" + "按月汇总的订单金额" * 3,
            "dirId": f"dir{i % 50}", "creatorName": "张三", "utime": "2024-05-01 12:00:00",
            "associatedMetric": {"id": f"m{i}", "name": f"指标{i}"},
            "bizAttrs": [{"id": "a1", "values": ["华东", "华北"]}]}
    text = json.dumps(item, ensure_ascii=False, separators=(",", ":"))
    total += len(text.encode()) + 1
    items.append(item)
    i += 1
with open(f"{work}/list.json", "w", encoding="utf-8") as f:
    json.dump({"success": True, "data": {"total": len(items), "list": items}}, f,
              ensure_ascii=False, separators=(",", ":"))
with open(f"{work}/small.json", "w") as f:
    f.write('{"success":true,"data":{"id":"x"}}\n')
PY

cat > "$work/vuzozir" <<'SH'
#!/bin/sh
[ "$3" != "" ] && [ "$4" = "--stdin" ] && cat > /dev/null
exec cat "$MEMORY_BENCH_RESPONSE"
SH
chmod +x "$work/vuzozir"

while IFS= read -r name; do
  unset "$name"
done < <(compgen -e | grep -E '^(VUZOZIR_|NORVANE_|CLIFETCH_|ZURURIRODO_|FAKE_VUZOZIR_)' || true)
export VUZOZIR_USAGE_STATS=0 VUZOZIR_CONFIG_DIR="$work/config" VUZOZIR_PATH="$work/vuzozir"

# measure NAME RESPONSE_FILE ARGS...: peak RSS of one run, in KiB and as a
# multiple of the response.
measure() {
  local name=$1 response=$2
  shift 2
  local bytes
  bytes=$(stat -c %s "$response")
  MEMORY_BENCH_RESPONSE=$response /usr/bin/time -f '%M' -o "$work/rss" \
    "$bin" "$@" > "$work/out" 2> "$work/err" || {
    echo "memory_bench: $name failed:" >&2
    cat "$work/err" >&2
    exit 1
  }
  local kib
  kib=$(tail -n 1 "$work/rss")
  awk -v n="$name" -v kib="$kib" -v b="$bytes" 'BEGIN {
    printf "%-34s response %8.1f MB   peak RSS %8.1f MB   %5.2fx the response\n",
           n, b / 1e6, kib * 1024 / 1e6, kib * 1024 / b }'
  if [[ -n ${BENCH_SUMMARY:-} && $name == business-dict* ]]; then
    awk -v n="$name" -v kib="$kib" -v b="$bytes" 'BEGIN {
      printf "%-44s peak %.1f MB, %.2fx the %.1f MB answer | goal <= 4x\n",
             n, kib * 1024 / 1e6, kib * 1024 / b, b / 1e6 }' >> "$BENCH_SUMMARY"
  fi
}

measure "fetch GET (tiny response)" "$work/small.json" fetch GET /x
measure "fetch GET (${fetch_mb} MB response)" "$work/fetch.json" fetch GET /x
measure "business-dict list (json)" "$work/list.json" business-dict list
measure "business-dict list -f table" "$work/list.json" business-dict list -f table
