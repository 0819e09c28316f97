#!/bin/bash
# Whole-process figures of kelmora-lookup with 20,000 corrections beside the same run without
# (not a test; nothing here fails on a slow machine): 2 M known mobile numbers, TSV out to
# /dev/null, the two runs taking turns five times; wall, user and system seconds of each.
# The corrections move every 25th prefix of the data to the place of another prefix.
#   KELMORA_LOOKUP   the program (default build/release/tools/lookup/kelmora-lookup)
#   KELMORA_LINES    number of lines (default 2000000)
# Needs GNU time (Debian: time).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${KELMORA_LOOKUP:-$root/build/release/tools/lookup/kelmora-lookup}
lines=${KELMORA_LINES:-2000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x "$program" ] || { echo "corrections.sh: $program not built" >&2; exit 1; }

awk -F, 'FNR > 1 { print $1 }' "$root/data/phone.csv" > "$work/prefixes"
awk -v n="$lines" 'BEGIN { srand(7) } { p[m++] = $1 }
  END { for (i = 0; i < n; i++) printf "%s%04d\n", p[int(rand() * m)], int(rand() * 10000) }' \
  "$work/prefixes" > "$work/numbers"
awk 'NR % 25 == 0 && c < 20000 { print $1 "0000"; c++ }' "$work/prefixes" |
  "$program" --no-header --no-progress |
  awk -F'\t' 'BEGIN { print "prefix,province,city" }
    { prefix[NR] = substr($1, 1, 7); province[NR] = $7; city[NR] = $8 }
    END { for (i = 1; i <= NR; i++) { j = (i + int(NR / 2)) % NR + 1
          print prefix[i] "," province[j] "," city[j] } }' > "$work/corrections.csv"
echo "$(($(wc -l < "$work/corrections.csv") - 1)) corrections, $lines lines"
for _ in 1 2 3 4 5; do
  /usr/bin/time -f "without    %e s wall, %U s user, %S s system" \
    "$program" --no-progress -f "$work/numbers" > /dev/null
  /usr/bin/time -f "with       %e s wall, %U s user, %S s system" \
    "$program" --no-progress --corrections "$work/corrections.csv" -f "$work/numbers" > /dev/null
done
