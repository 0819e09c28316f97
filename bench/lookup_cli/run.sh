#!/bin/sh
# Whole-process figures of kelmora-lookup (not a test; nothing here fails on a slow machine):
#   1. 10 M plain lines in, TSV out to /dev/null: lines per second (goal >= 5 M/s);
#   2. the same numbers as a CSV column, CSV out;
#   3. one number from the shell (goal <= 5 ms);
#   4. peak resident memory over the 10 M lines (goal <= 64 MB), from /usr/bin/time -v.
# The input mixes numbers people write (+86, spaces, hyphens), unknown prefixes and garbage.
#   KELMORA_LOOKUP   the program (default build/release/tools/lookup/kelmora-lookup)
#   KELMORA_LINES    number of lines (default 10000000)
# Needs hyperfine and GNU time (Debian: hyperfine time).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${KELMORA_LOOKUP:-$root/build/release/tools/lookup/kelmora-lookup}
lines=${KELMORA_LINES:-10000000}
work=${TMPDIR:-/tmp}/kelmora-lookup-bench
mkdir -p "$work"

if [ ! -x "$program" ]; then
  echo "run.sh: $program not built (cmake --preset release && cmake --build build/release" \
       "--target kelmora-lookup)" >&2
  exit 1
fi

# A fixed pseudo-random mix, so that runs compare: 90 % plain 11-digit numbers from the
# prefixes of the data, 4 % written with +86 and separators, 3 % unknown prefixes, 3 % garbage.
awk -v n="$lines" -F, 'NR > 1 { p[m++] = $1 } END {
  srand(16);
  for (i = 0; i < n; i++) {
    r = rand(); x = p[int(rand() * m)]; t = sprintf("%04d", int(rand() * 10000));
    if (r < 0.90) print x t;
    else if (r < 0.94) print "+86 " substr(x, 1, 3) "-" substr(x, 4) "-" t;
    else if (r < 0.97) print "1" (int(rand() * 2) ? "40" : "54") "00" sprintf("%06d", i % 1000000);
    else print "tel:" t;
  }
}' "$root/data/phone.csv" > "$work/numbers.txt"
awk '{ printf "%d,\"Customer %d\",%s\n", NR, NR, $0 }' "$work/numbers.txt" > "$work/numbers.csv"
echo "input: $lines lines, $(wc -c < "$work/numbers.txt") bytes"

hyperfine --warmup 1 --runs 5 \
  -n "plain lines -> TSV" "$program -f $work/numbers.txt > /dev/null" \
  -n "CSV column -> CSV" "$program -f $work/numbers.csv -c 3 --format csv > /dev/null" \
  --export-markdown "$work/whole.md"
hyperfine --warmup 20 --runs 200 -N -n "one number" "$program 13800138000" \
  --export-markdown "$work/one.md"
cat "$work/whole.md" "$work/one.md"

/usr/bin/time -v "$program" -f "$work/numbers.txt" 2> "$work/time.txt" > /dev/null
grep -E "Maximum resident set size|Elapsed" "$work/time.txt"
rm -f "$work/numbers.txt" "$work/numbers.csv"
