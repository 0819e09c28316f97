#!/bin/sh
# kelmora.exe under wine, on a virtual X display: start to window shown against a bare Win32
# window and against two floors, the bare window with kelmora.exe's DLLs and resources and
# kelmora.exe without its database's copy (all started in turn), the steady lookup inside the program, its peak working set
# (as Windows reports it, and as Linux sees the process), and the size of the exe.
#   bench/startup/run_windows_bench.sh [BUILD_DIR] [STARTS] [LOOKUPS]   (default build/windows)
# Build first: cmake --build BUILD_DIR --target windows-startup-probes
# Needs wine and Xvfb (xvfb-run). The wine prefix is a fresh one, made as the walk-through makes
# its own (tests/ui/wine_window.sh), so that 宋体 has its CJK stand-in.
set -eu
build=${1:-build/windows}
starts=${2:-20}
lookups=${3:-200}
here=$(cd "$(dirname "$0")" && pwd)
exe=$build/ui/win32/kelmora.exe
bare=$build/bench/startup/bare-win32-window.exe
floor=$build/bench/startup/floor-win32-window.exe
nodata=$build/bench/startup/kelmora-nodata.exe
bench=$build/bench/startup/kelmora-window-bench.exe
for f in "$exe" "$bare" "$floor" "$nodata" "$bench"; do
  [ -f "$f" ] || { echo "missing $f: cmake --build $build --target windows-startup-probes" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
echo "kelmora.exe: $(stat -c %s "$exe") bytes"
xvfb-run -a -s '-screen 0 1600x1200x24' sh -c '
  here=$1 prefix=$2 exe=$3 bare=$4 bench=$5 starts=$6 lookups=$7 floor=$8 nodata=$9
  "$here/../../tests/ui/wine_window.sh" "$prefix"
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The peak resident size of every kelmora.exe process, as Linux counts it, while the bench runs.
  (
    while sleep 0.2; do
      for pid in $(pgrep -f "kelmora\.exe$" || true); do
        # Only this prefix: other wine programs named so may run beside.
        tr "\0" "\n" <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" || continue
        sed -n "s/^VmHWM: *//p" "/proc/$pid/status" 2>/dev/null
      done
    done
  ) >"$prefix/../vmhwm" &
  watcher=$!
  wine "$bench" "$(winepath -w "$exe")" "$(winepath -w "$bare")" "$starts" "$lookups" \
    "$(winepath -w "$floor")" "$(winepath -w "$nodata")"
  kill "$watcher"
' sh "$here" "$work/prefix" "$exe" "$bare" "$bench" "$starts" "$lookups" "$floor" \
  "$nodata"
peak=$(sort -n "$work/vmhwm" | tail -n 1)
echo "peak resident size of kelmora.exe as Linux sees it (VmHWM): ${peak:-unknown}"
