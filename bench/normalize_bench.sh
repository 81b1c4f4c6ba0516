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
# machine) and peak RSS from GNU time. Targets: CPU <= 1.3x the floor,
# openpyxl >= 9x slower, peak RSS <= 100 MiB.
# Then the same list at the reader's cell cap (CAP_ROWS x 30 columns plus
# header and note, just under 10 million cells): peak RSS and time. Targets:
# <= 1.5 GB, <= 30 s. CAP_ROWS=0 skips it.
# With BENCH_SUMMARY set, one line per measured row is appended to that
# file (make bench prints them together at the end).
#
# Usage: bench/normalize_bench.sh [BUILD_DIR] [ROWS] [CAP_ROWS]
set -euo pipefail

build_dir=${1:-build}
rows=${2:-50000}
cap_rows=${3:-333000}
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
  printf "end to end / floor: wall %.2fx, cpu %.2fx (target cpu <= 1.3x)\n", n / f, nc / fc
  printf "openpyxl / end to end: wall %.2fx, cpu %.2fx (target >= 9x)\n", p / n, pc / nc
  printf "peak RSS: %.1f MiB (target <= 100 MiB)\n", r
}'
summary() {
  if [[ -n ${BENCH_SUMMARY:-} ]]; then cat >>"$BENCH_SUMMARY"; else cat >/dev/null; fi
}
awk -v n="${wall[normalize]}" -v f="$floor" -v p="${wall[openpyxl]}" -v r="${rss[normalize]}" \
  -v nc="${cpu[normalize]}" -v fc="$floorcpu" -v pc="${cpu[openpyxl]}" -v rows="$rows" 'BEGIN{
  printf "%-44s cpu %.2fx the floor (wall %.2fx); openpyxl %.1fx slower (cpu; wall %.1fx); peak %.1f MiB | goal cpu <= 1.3x, openpyxl >= 9x, <= 100 MiB\n",
    "template normalize " rows " x 30", nc / fc, n / f, pc / nc, p / n, r
}' | summary

if (( cap_rows > 0 )); then
  "$helper" gen "$work/cap.xlsx" "$cap_rows"
  rm -f "$work/customer.xlsx" "$work/out.xlsx" "$work/peer.xlsx" "$work/bare.xlsx"
  measure cap env VUZOZIR_USAGE_STATS=0 "$bin" template normalize "$work/cap.xlsx" \
    --skip-biz-attrs --skip-id-resolve --out "$work/cap.out.xlsx" --report "$work/cap.json"
  size=$(du -m "$work/cap.xlsx" | cut -f1)
  echo "template normalize at the cell cap, $cap_rows rows x 30 columns (${size} MB input)"
  printf '%-40s %8s %8s %12s\n' "zururirodo template normalize" "${wall[cap]}" "${cpu[cap]}" "${rss[cap]}"
  awk -v w="${wall[cap]}" -v c="${cpu[cap]}" -v r="${rss[cap]}" -v rows="$cap_rows" -v mb="$size" 'BEGIN{
    printf "%-44s wall %.1f s (cpu %.1f s); peak %.0f MiB on a %d MB file | goal <= 30 s, <= 1.5 GB\n",
      "template normalize at the cell cap", w, c, r, mb
  }' | summary
fi
