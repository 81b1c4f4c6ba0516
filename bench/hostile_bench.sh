#!/usr/bin/env bash
# Time and peak memory of `template normalize` on inputs built to cost far
# more than their size, each generated here at run time (none is kept):
#   ratio-lie     a sheet of 200 MiB of blanks whose zip entry declares a
#                 compressed size 5x smaller than the data, not 1000x
#   long-token    one 64 MiB XML comment in a stored sheet
#   deep          20 million nested elements in a stored sheet
#   fan-out       one 96 KB shared string referenced from 12,000 rows
#   wide.csv      one 64 MB line of commas
#   sheets        200,000 <sheet> entries
#   alternating.xls   raw BIFF2, 200,000 NUMBER records taking turns between
#                 rows 1 and 2 at column 65,536 (3.8 MB)
#   same-offset.xls   BIFF3 globals with 10,000 BOUNDSHEET entries all at one
#                 sheet of 250,000 empty ROW records (1.2 MB)
#   distinct-offsets.xls  as same-offset.xls, each entry at its own nested
#                 BOF in front of the same records (refused by the work cap)
#   many-rels.xlsx    10,000 sheets found among 300,000 relationships
#   /dev/zero, /dev/urandom   as the input file
# Goal: each refused or finished within 1 s and 200 MB.
#
# Usage: bench/hostile_bench.sh [BUILD_DIR]
set -euo pipefail

build_dir=${1:-build}
bin="$build_dir/zururirodo"
if [[ ! -x $bin ]]; then
  echo "hostile_bench: $bin not found; build first (make build)" >&2
  exit 1
fi
if [[ ! -x /usr/bin/time ]]; then
  echo "hostile_bench: needs GNU time (/usr/bin/time)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import struct, sys, zipfile, zlib
work = sys.argv[1]
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

def book(path, sheet_xml, sst=None, store=False, sheets='<sheet name="S" r:id="rId1"/>'):
    mode = zipfile.ZIP_STORED if store else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(path, "w", mode) as z:
        z.writestr("xl/workbook.xml", f'<workbook {NS} xmlns:r="{REL}"><sheets>{sheets}</sheets></workbook>')
        rels = f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
        if sst is not None:
            rels += f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
            z.writestr("xl/sharedStrings.xml", f"<sst {NS}>{sst}</sst>")
        z.writestr("xl/_rels/workbook.xml.rels",
                   f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{rels}</Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", sheet_xml)
        z.writestr("pad.bin", bytes(range(256)) * 4096 * 40, compress_type=zipfile.ZIP_STORED)

def sheet(body):
    return f"<worksheet {NS}><sheetData>{body}</sheetData></worksheet>"

header = '<row r="1"><c t="inlineStr"><is><t>名称</t></is></c><c t="inlineStr"><is><t>指标类型</t></is></c></row>'

# The sheet entry's declared compressed size becomes a fifth of its size.
book(f"{work}/ratio-lie.xlsx", sheet(header + " " * (200 << 20)))
data = bytearray(open(f"{work}/ratio-lie.xlsx", "rb").read())
name = b"xl/worksheets/sheet1.xml"
for sig, name_len_at, name_at, size_at in ((b"PK\x03\x04", 26, 30, 18), (b"PK\x01\x02", 28, 46, 20)):
    p = data.find(sig)
    while p >= 0:
        n = struct.unpack_from("<H", data, p + name_len_at)[0]
        if data[p + name_at:p + name_at + n] == name:
            struct.pack_into("<I", data, p + size_at, 40 << 20)
        p = data.find(sig, p + 1)
open(f"{work}/ratio-lie.xlsx", "wb").write(data)

book(f"{work}/long-token.xlsx", sheet(header + "<!--" + "c" * (64 << 20) + "-->"), store=True)
book(f"{work}/deep.xlsx", sheet(header + "<a>" * 20_000_000), store=True)
rows = "".join(f'<row r="{i}"><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>' for i in range(2, 12_002))
book(f"{work}/fan-out.xlsx", sheet(header + rows), sst="<si><t>" + "长" * 32_000 + "</t></si><si><t>原子指标</t></si>")
with open(f"{work}/wide.csv", "w") as f:
    f.write("名称,指标类型\n" + "," * (64 << 20) + "\n")
book(f"{work}/sheets.xlsx", sheet(header), sheets="".join(f'<sheet name="s{i}" r:id="rId1"/>' for i in range(200_000)))

def rec(rid, data=b""):
    return struct.pack("<HH", rid, len(data)) + data

out = [rec(0x0009, struct.pack("<HH", 2, 0x0010))]
for i in range(200_000):
    out.append(rec(0x0003, struct.pack("<HH3sd", i % 2, 65535, b"\0\0\0", float(i))))
out.append(rec(0x000A))
open(f"{work}/alternating.xls", "wb").write(b"".join(out))

names = [f"s{i}".encode() for i in range(10_000)]
globals_len = 10 + sum(4 + 7 + len(n) for n in names) + 4
entries = b"".join(rec(0x0085, struct.pack("<IBBB", globals_len, 0, 0, len(n)) + n) for n in names)
biff3 = rec(0x0209, struct.pack("<HHH", 0, 0x0005, 0)) + entries + rec(0x000A)
assert len(biff3) == globals_len
biff3 += rec(0x0209, struct.pack("<HHH", 0, 0x0010, 0)) + rec(0x0208) * 250_000 + rec(0x000A)
open(f"{work}/same-offset.xls", "wb").write(biff3)

sheet_bof = rec(0x0209, struct.pack("<HHH", 0, 0x0010, 0))
entries = b"".join(rec(0x0085, struct.pack("<IBBB", globals_len + i * len(sheet_bof), 0, 0, len(n)) + n)
                   for i, n in enumerate(names))
biff3 = rec(0x0209, struct.pack("<HHH", 0, 0x0005, 0)) + entries + rec(0x000A)
biff3 += sheet_bof * len(names) + rec(0x0208) * 250_000 + rec(0x000A) * len(names)
open(f"{work}/distinct-offsets.xls", "wb").write(biff3)

with zipfile.ZipFile(f"{work}/many-rels.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/workbook.xml", f'<workbook {NS} xmlns:r="{REL}"><sheets>' +
               "".join(f'<sheet name="s{i}" r:id="rId{290_000 + i}"/>' for i in range(10_000)) + "</sheets></workbook>")
    rels = "".join(f'<Relationship Id="rId{i}" Type="{REL}/customXml" Target="../customXml/item{i}.xml"/>'
                   for i in range(290_000))
    rels += "".join(f'<Relationship Id="rId{290_000 + i}" Type="{REL}/worksheet" Target="worksheets/sheet{i % 2}.xml"/>'
                    for i in range(10_000))
    z.writestr("xl/_rels/workbook.xml.rels",
               f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{rels}</Relationships>')
    z.writestr("xl/worksheets/sheet0.xml", sheet(header))
    z.writestr("xl/worksheets/sheet1.xml", sheet(header))
PY

printf '%-22s %10s %12s  %s\n' input "wall s" "maxrss MiB" outcome
for input in ratio-lie.xlsx long-token.xlsx deep.xlsx fan-out.xlsx wide.csv sheets.xlsx \
  alternating.xls same-offset.xls distinct-offsets.xls many-rels.xlsx /dev/zero /dev/urandom; do
  path=$input
  [[ $input == /* ]] || path="$work/$input"
  set +e
  /usr/bin/time -f '%e %M' -o "$work/time" env VUZOZIR_USAGE_STATS=0 "$bin" template normalize "$path" \
    --out "$work/out.xlsx" --skip-biz-attrs --skip-id-resolve > /dev/null 2> "$work/err"
  rc=$?
  set -e
  read -r wall rss < <(tail -n 1 "$work/time")
  outcome=$([[ $rc -eq 0 ]] && echo finished || head -c 160 "$work/err" | tr '\n' ' ')
  printf '%-22s %10s %12s  %s\n' "$(basename "$input")" "$wall" "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$outcome"
done
