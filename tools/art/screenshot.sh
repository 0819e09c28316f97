#!/bin/sh
# Takes docs/screenshot.png: starts the kelmora program on a private Xvfb screen, waits for its
# window, saves the window's image, and closes the program.
#   tools/art/screenshot.sh [BUILD_DIR] [OUTPUT]   (defaults: build/dev, docs/screenshot.png)
# Needs xvfb, xdotool and imagemagick (import).
set -eu
build=${1:-build/dev}
out=${2:-docs/screenshot.png}
exe=$build/app/kelmora
[ -x "$exe" ] || { echo "missing $exe: build the kelmora target first" >&2; exit 1; }
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime xvfb-run -a -s '-screen 0 1024x768x24' sh -c '
  "$1" & pid=$!
  for _ in $(seq 50); do
    wid=$(xdotool search --onlyvisible --name "^Kelmora" 2>/dev/null | head -1) || true
    [ -n "$wid" ] && break
    sleep 0.2
  done
  [ -n "$wid" ] || { echo "the window did not come up" >&2; kill $pid; exit 1; }
  sleep 1
  import -window "$wid" "$2"
  kill $pid
' sh "$exe" "$out"
echo "wrote $out"
