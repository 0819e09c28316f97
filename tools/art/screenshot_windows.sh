#!/usr/bin/env bash
# Takes pictures of kelmora.exe's four pages under wine on a private Xvfb screen whose dpi is
# DPI (Windows' LogPixels: 96 is 100 %, 144 is 150 %, 192 is 200 %), for a person to look at:
#   tools/art/screenshot_windows.sh BUILD_DIR DPI OUTPUT_PREFIX
# writes OUTPUT_PREFIX-page1.png ... -page4.png (the window's frame and client area). The
# pages are turned with the arrow keys on the page tabs, where the focus rests at start.
# Needs wine, Xvfb, xdotool and imagemagick (import).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR DPI OUTPUT_PREFIX}
dpi=${2:?usage: $0 BUILD_DIR DPI OUTPUT_PREFIX}
out=${3:?usage: $0 BUILD_DIR DPI OUTPUT_PREFIX}
exe=$build/ui/win32/kelmora.exe
here=$(cd "$(dirname "$0")/../../tests/ui" && pwd)
[ -f "$exe" ] || { echo "screenshot: no program at $exe" >&2; exit 1; }

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix
xvfb_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "screenshot: FAILED: $*" >&2
  exit 1
}
shots=$work
. "$here/walkthrough_steps.sh"

start_display 2400x1600
"$here/wine_window.sh" --dpi "$dpi" "$WINEPREFIX" || fail "cannot make the wine prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine "$exe" >"$work/app.log" 2>&1 &
app_pid=$!
win=$(find_window '^Kelmora') || fail "the window did not come up"
focus_main
sleep 1
for page in 1 2 3 4; do
  [ "$page" = 1 ] || { xdotool key Right; sleep 0.8; }
  import -window "$win" "$out-page$page.png"
  echo "wrote $out-page$page.png"
done
