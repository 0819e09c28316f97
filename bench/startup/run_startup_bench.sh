#!/bin/sh
# Start to window shown, whole process: the kelmora program against a bare Qt window, side by
# side in one hyperfine run under one Xvfb server, then the peak RSS of each.
#   bench/startup/run_startup_bench.sh [BUILD_DIR]   (default build/release)
# Needs xvfb (xvfb-run) and hyperfine. Build first: ninja -C BUILD_DIR startup-probes
set -eu
build=${1:-build/release}
probe=$build/bench/startup/kelmora-startup-probe
bare=$build/bench/startup/bare-window-probe
for exe in "$probe" "$bare"; do
  [ -x "$exe" ] || { echo "missing $exe: ninja -C $build startup-probes" >&2; exit 1; }
done
# A desktop session's runtime folder (/run/user/<uid>) is a tmpfs; /dev/shm is the nearest here.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then runtime=$(mktemp -d -p /dev/shm); else runtime=$(mktemp -d); fi
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
xvfb-run -a -s '-screen 0 1280x1024x24' sh -c "
  hyperfine -N --warmup 3 --runs ${RUNS:-30} --export-markdown '$runtime/startup.md' \
    --command-name kelmora '$probe' --command-name bare-qt-window '$bare'
  '$probe'; '$bare'
"
cat "$runtime/startup.md"
