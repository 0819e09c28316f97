#!/bin/sh
# Whole-process figures of kelmora-lookup --format xlsx (not a test; nothing here fails on a
# slow machine): records a second into a workbook (goal >= 200,000 on 14 answer columns), side
# by side in one run with the same records written as TSV, which shows what the lookup itself
# costs; and the peak resident memory of the largest run, which the constant-memory mode of
# libxlsxwriter keeps flat.
#   1. N plain lines (1 + 14 columns) -> TSV, and -> xlsx;
#   2. N rows of a CRM export (id, 姓名, name, phone, amount: 5 + 14 columns) -> xlsx.
#   KELMORA_LOOKUP   the program (default build/release/tools/lookup/kelmora-lookup)
#   KELMORA_ROWS     number of records (default 200000)
# Needs hyperfine and GNU time (Debian: hyperfine time).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${KELMORA_LOOKUP:-$root/build/release/tools/lookup/kelmora-lookup}
rows=${KELMORA_ROWS:-200000}
work=${TMPDIR:-/tmp}/kelmora-lookup-xlsx-bench
mkdir -p "$work"

if [ ! -x "$program" ]; then
  echo "xlsx.sh: $program not built (cmake --preset release && cmake --build build/release" \
       "--target kelmora-lookup)" >&2
  exit 1
fi

# Mobiles from the data's prefixes, a landline in ten, a blank in fifty: a fixed mix.
awk -v n="$rows" -F, 'FNR > 1 { p[m++] = $1 }
  END {
    srand(32);
    for (i = 0; i < n; i++) {
      if (i % 50 == 7) print "";
      else if (i % 10 == 3) printf "0%d-%08d\n", 10 + i % 20, i;
      else printf "%s%04d\n", p[int(rand() * m)], i % 10000;
    }
  }' "$root/data/phone.csv" > "$work/numbers.txt"
awk 'BEGIN { print "id,姓名,name,phone,amount" }
  { printf "%06d,客户%d,Customer %d,%s,%d.%02d\n", NR, NR, NR, $0, NR % 9973, NR % 100 }' \
  "$work/numbers.txt" > "$work/crm.csv"
echo "input: $rows records"

hyperfine --warmup 1 --runs 5 \
  -n "lines -> TSV" "$program -f $work/numbers.txt -o $work/out.tsv" \
  -n "lines -> xlsx" "$program -f $work/numbers.txt --format xlsx -o $work/out.xlsx" \
  -n "CRM CSV -> xlsx" "$program -f $work/crm.csv -c phone --format xlsx -o $work/crm.xlsx" \
  --export-json "$work/xlsx.json" --export-markdown "$work/xlsx.md"
cat "$work/xlsx.md"
/usr/bin/python3 - "$work/xlsx.json" "$rows" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
rows = int(sys.argv[2])
for r in results:
    print("%-16s %10.0f records/s (mean %.3f s, user %.3f s)" %
          (r["command"], rows / r["mean"], r["mean"], r["user"]))
PY
ls -l "$work/out.xlsx" "$work/crm.xlsx"
/usr/bin/time -v "$program" -f "$work/crm.csv" -c phone --format xlsx -o "$work/crm.xlsx" \
  2> "$work/time.txt"
grep -E "Maximum resident set size|Elapsed" "$work/time.txt"
rm -f "$work/numbers.txt" "$work/crm.csv" "$work/out.tsv" "$work/out.xlsx" "$work/crm.xlsx"
