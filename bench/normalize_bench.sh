#!/usr/bin/env bash
# template normalize end to end on a generated customer workbook (ROWS x 30
# columns, default 50,000), offline (--skip-biz-attrs --skip-id-resolve),
# against:
#   the floor: `unzip -p` of the input's sheet and shared strings to
#              /dev/null, plus a bare libxlsxwriter constant_memory loop
#              writing the same number of cells;
#   the peer:  openpyxl (Debian's python3-openpyxl), read-only load plus
#              write-only save of the same rows.
# Wall time, CPU time (user + system; the steadier figure on a busy
# machine) and peak RSS from GNU time. Targets: end to end <= 2.5x the floor,
# >= 5x faster than openpyxl, peak RSS <= 300 MB.
#
# Usage: bench/normalize_bench.sh [BUILD_DIR] [ROWS]
set -euo pipefail

build_dir=${1:-build}
rows=${2:-50000}
bin="$build_dir/zururirodo"
helper="$build_dir/bench/normalize_bench"
py=/usr/bin/python3
for f in "$bin" "$helper" /usr/bin/time; do
  if [[ ! -x $f ]]; then
    echo "normalize_bench: $f not found (build with -DZR_BUILD_BENCH=ON)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$helper" gen "$work/customer.xlsx" "$rows"

# measure NAME CMD...: wall seconds and peak RSS (MiB) into globals.
declare -A wall cpu rss
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.$name" "$@" >/dev/null 2>"$work/err.$name" ||
    { echo "normalize_bench: $name failed" >&2; cat "$work/err.$name" >&2; exit 1; }
  read -r w k u s <"$work/time.$name"
  wall[$name]=$w
  cpu[$name]=$(awk -v u="$u" -v s="$s" 'BEGIN{printf "%.2f", u+s}')
  rss[$name]=$(awk -v k="$k" 'BEGIN{printf "%.1f", k/1024}')
}

measure unzip unzip -p "$work/customer.xlsx" xl/worksheets/sheet1.xml xl/sharedStrings.xml
measure bare "$helper" bare "$work/bare.xlsx" "$rows"
measure normalize env VUZOZIR_USAGE_STATS=0 "$bin" template normalize "$work/customer.xlsx" \
  --skip-biz-attrs --skip-id-resolve --out "$work/out.xlsx" --report "$work/out.json"
measure openpyxl "$py" -c '
import sys, openpyxl
src = openpyxl.load_workbook(sys.argv[1], read_only=True)
dst = openpyxl.Workbook(write_only=True)
out = dst.create_sheet("out")
for row in src.active.iter_rows(values_only=True):
    out.append(row)
dst.save(sys.argv[2])
' "$work/customer.xlsx" "$work/peer.xlsx"

floor=$(awk -v a="${wall[unzip]}" -v b="${wall[bare]}" 'BEGIN{printf "%.2f", a+b}')
floorcpu=$(awk -v a="${cpu[unzip]}" -v b="${cpu[bare]}" 'BEGIN{printf "%.2f", a+b}')
taken=$(grep -o '"rowCount": [0-9]*' "$work/out.json" | head -1)
echo "template normalize, $rows rows x 30 columns ($(du -h "$work/customer.xlsx" | cut -f1) input; report $taken)"
printf '%-40s %8s %8s %12s\n' "step" "wall s" "cpu s" "peak RSS MiB"
printf '%-40s %8s %8s %12s\n' "unzip -p sheet + shared strings" "${wall[unzip]}" "${cpu[unzip]}" "${rss[unzip]}"
printf '%-40s %8s %8s %12s\n' "bare libxlsxwriter constant_memory" "${wall[bare]}" "${cpu[bare]}" "${rss[bare]}"
printf '%-40s %8s %8s %12s\n' "floor (sum)" "$floor" "$floorcpu" "-"
printf '%-40s %8s %8s %12s\n' "zururirodo template normalize" "${wall[normalize]}" "${cpu[normalize]}" "${rss[normalize]}"
printf '%-40s %8s %8s %12s\n' "openpyxl read_only + write_only" "${wall[openpyxl]}" "${cpu[openpyxl]}" "${rss[openpyxl]}"
awk -v n="${wall[normalize]}" -v f="$floor" -v p="${wall[openpyxl]}" -v r="${rss[normalize]}" \
  -v nc="${cpu[normalize]}" -v fc="$floorcpu" -v pc="${cpu[openpyxl]}" 'BEGIN{
  printf "end to end / floor: wall %.2fx, cpu %.2fx (target <= 2.5x)\n", n / f, nc / fc
  printf "openpyxl / end to end: wall %.2fx, cpu %.2fx (target >= 5x)\n", p / n, pc / nc
  printf "peak RSS: %.1f MiB (target <= 300 MB)\n", r
}'
