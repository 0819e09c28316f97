#!/bin/sh
# Start to window shown, whole process: the kelmora program against a bare Qt window, side by
# side under one Xvfb server: first one hyperfine run of both, then the same pair started
# alternately (kelmora, bare, kelmora, ...) with the median of each, then the peak RSS of each.
#   bench/startup/run_startup_bench.sh [BUILD_DIR]   (default build/release)
# Needs xvfb (xvfb-run) and hyperfine. Build first: ninja -C BUILD_DIR startup-probes
#
# Why both: hyperfine runs all starts of one program, then all of the other. On a shared
# machine a slow spell of a few seconds then lands on one program only and moves the ratio by
# 0.2 or more between runs; started alternately, both programs see the same spells.
set -eu
build=${1:-build/release}
runs=${RUNS:-30}
probe=$build/bench/startup/kelmora-startup-probe
bare=$build/bench/startup/bare-window-probe
for exe in "$probe" "$bare"; do
  [ -x "$exe" ] || { echo "missing $exe: ninja -C $build startup-probes" >&2; exit 1; }
done
# A desktop session's runtime folder (/run/user/<uid>) is a tmpfs; /dev/shm is the nearest here.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then runtime=$(mktemp -d -p /dev/shm); else runtime=$(mktemp -d); fi
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
xvfb-run -a -s '-screen 0 1280x1024x24' sh -c '
  probe=$1 bare=$2 runs=$3 out=$4
  hyperfine -N --warmup 3 --runs "$runs" --export-markdown "$out/startup.md" \
    --command-name kelmora "$probe" --command-name bare-qt-window "$bare"
  # Alternate starts; each time is taken in nanoseconds around one start.
  i=0
  while [ $i -lt $((runs + 3)) ]; do
    for exe in "$probe" "$bare"; do
      t0=$(date +%s%N); "$exe" >/dev/null 2>&1; t1=$(date +%s%N)
      [ $i -lt 3 ] || echo "$exe $(( (t1 - t0) / 1000 ))" >>"$out/alternate.txt"
    done
    i=$((i + 1))
  done
  "$probe"; "$bare"
' sh "$probe" "$bare" "$runs" "$runtime"
cat "$runtime/startup.md"
median() { grep -F "$1 " "$runtime/alternate.txt" | cut -d' ' -f2 | sort -n |
  awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
k=$(median "$probe") b=$(median "$bare")
awk -v k="$k" -v b="$b" -v n="$runs" 'BEGIN {
  printf "alternate starts, %d each: kelmora median %.1f ms, bare-qt-window median %.1f ms, ratio %.2f\n",
         n, k / 1000, b / 1000, k / b }'
