#!/bin/sh
# Whole-process figures of kelmora-lookup (not a test; nothing here fails on a slow machine):
#   1. 10 M plain lines in, TSV out to /dev/null: lines per second (goal >= 5 M/s), on one
#      thread per processor, on one thread, and from a pipe;
#   2. the same numbers as a CSV column, CSV out;
#   3. one number from the shell (goal <= 5 ms);
#   4. peak resident memory over the 10 M lines (goal <= 64 MB), from /usr/bin/time -v.
# The input mixes every kind of number as people write them (mobiles with +86, spaces and
# hyphens, landlines, 400/800, short numbers, numbers abroad), unknown prefixes and garbage.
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

# A fixed pseudo-random mix of every kind of number, so that runs compare: 70 % plain 11-digit
# numbers from the prefixes of the data, 4 % written with +86 and separators, 3 % unknown
# prefixes, 10 % landlines of every area code ("0755-12345678", "(010) 1234 5678"), 3 % 400 and
# 800 numbers, 3 % short numbers (110, 10086, 12345, 95588), 4 % numbers abroad, 3 % garbage.
awk -v n="$lines" -F, 'FILENAME ~ /phone/ && FNR > 1 { p[m++] = $1 }
  FILENAME ~ /AreaCode/ && FNR > 1 { a[k] = $1; l[k++] = substr($2, length($2)) }
  END {
  srand(16);
  split("110 119 120 10086 10010 10000 12345 12306 95588 96123", s, " ");
  split("+852 2123 4567|+1 212 555 0123|+855 12 345 678|+44 20 7946 0958|00886 2 2123 4567", f, "|");
  for (i = 0; i < n; i++) {
    r = rand(); x = p[int(rand() * m)]; t = sprintf("%04d", int(rand() * 10000));
    if (r < 0.70) print x t;
    else if (r < 0.74) print "+86 " substr(x, 1, 3) "-" substr(x, 4) "-" t;
    else if (r < 0.77) print "1" (int(rand() * 2) ? "40" : "54") "00" sprintf("%06d", i % 1000000);
    else if (r < 0.87) {
      c = int(rand() * k); local = sprintf("%08d", int(rand() * 100000000));
      local = (2 + i % 7) substr(local, 2, l[c] - 1);
      print (i % 2 ? a[c] "-" local : "(" a[c] ") " substr(local, 1, 4) " " substr(local, 5));
    }
    else if (r < 0.90) print (i % 2 ? "400-" : "800 ") sprintf("%03d-%04d", i % 1000, t);
    else if (r < 0.93) print s[1 + i % 10];
    else if (r < 0.97) print f[1 + i % 5];
    else print "tel:" t;
  }
}' "$root/data/phone.csv" "$root/data/AreaCode.csv" > "$work/numbers.txt"
awk '{ printf "%d,\"Customer %d\",%s\n", NR, NR, $0 }' "$work/numbers.txt" > "$work/numbers.csv"
echo "input: $lines lines, $(wc -c < "$work/numbers.txt") bytes"

hyperfine --warmup 1 --runs 5 \
  -n "plain lines -> TSV" "$program -f $work/numbers.txt > /dev/null" \
  -n "plain lines -> TSV, one thread" "$program -j 1 -f $work/numbers.txt > /dev/null" \
  -n "plain lines from a pipe -> TSV" "cat $work/numbers.txt | $program > /dev/null" \
  -n "CSV column -> CSV" "$program -f $work/numbers.csv -c 3 --format csv > /dev/null" \
  --export-markdown "$work/whole.md"
hyperfine --warmup 20 --runs 200 -N -n "one number" "$program 13800138000" \
  --export-markdown "$work/one.md"
cat "$work/whole.md" "$work/one.md"

/usr/bin/time -v "$program" -f "$work/numbers.txt" 2> "$work/time.txt" > /dev/null
grep -E "Maximum resident set size|Elapsed" "$work/time.txt"
rm -f "$work/numbers.txt" "$work/numbers.csv"
