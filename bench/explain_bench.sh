#!/usr/bin/env bash
# Time and peak memory of `template explain-error` on large reports, laid
# out as the normalizer writes them (indented, one diagnostic per problem),
# generated here at run time: about 120 MB, and about 300 MB (past the
# 256 MiB that is read into memory whole).
# Goal: memory a small multiple of what is printed, and both reports read.
#
# Usage: bench/explain_bench.sh [BUILD_DIR]
set -euo pipefail

build_dir=${1:-build}
bin="$build_dir/zururirodo"
if [[ ! -x $bin ]]; then
  echo "explain_bench: $bin not found; build first (make build)" >&2
  exit 1
fi
if [[ ! -x /usr/bin/time ]]; then
  echo "explain_bench: needs GNU time (/usr/bin/time)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
diag = """    {
      "code": "TEMPLATE_REQUIRED_VALUE",
      "severity": "error",
      "sheet": "指标清单",
      "row": %d,
      "column": "业务口径",
      "message": "缺失业务口径",
      "expected": "必填；长度不超过 1000 个字符",
      "example": "统计示例订单的销售金额"
    }"""
for name, n in (("report-120mb.json", 430_000), ("report-300mb.json", 1_075_000)):
    with open(f"{work}/{name}", "w") as f:
        f.write('{\n  "inputPath": "in.xlsx",\n  "errorRowCount": %d,\n  "diagnostics": [\n' % n)
        f.write(",\n".join(diag % (i + 2) for i in range(n)))
        f.write("\n  ]\n}\n")
PY

printf '%-18s %10s %10s %12s %12s  %s\n' report "size MB" "wall s" "maxrss MiB" "printed MB" outcome
for report in report-120mb.json report-300mb.json; do
  set +e
  /usr/bin/time -f '%e %M' -o "$work/time" env VUZOZIR_USAGE_STATS=0 "$bin" template explain-error \
    "$work/$report" > "$work/out" 2> "$work/err"
  rc=$?
  set -e
  read -r wall rss < <(tail -n 1 "$work/time")
  outcome=$([[ $rc -eq 0 ]] && echo printed || head -c 160 "$work/err" | tr '\n' ' ')
  mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
  printf '%-18s %10s %10s %12s %12s  %s\n' "$report" "$(mb "$(stat -c %s "$work/$report")")" "$wall" \
    "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$(mb "$(stat -c %s "$work/out")")" "$outcome"
done
