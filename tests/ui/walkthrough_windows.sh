#!/usr/bin/env bash
# Drives kelmora.exe once through under wine, as a person would, on a virtual X display: types
# a number and presses Enter, copies, clears, types a refused key, opens a link with an edited
# version and a placeholder page's button, starts a second copy while the first runs, and
# leaves with the close button. Message boxes are answered with Enter. The walk runs twice in
# one wine prefix: as Windows 10, then as Windows 7.
#
# Usage: tests/ui/walkthrough_windows.sh BUILD_DIR   (a build of the windows preset)
# Screenshots go to BUILD_DIR/walkthrough/ for a person to look at. Checked without reading
# pixels: the window comes up, each message box appears (or does not) when it should, the
# memo's text as the clipboard reads back through X, the addresses wine hands to the desktop's
# opener, and the database file, there while a copy runs and gone after the last one closes.
# Exits non-zero on the first failure. Needs wine, Xvfb, xdotool, xclip and imagemagick.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
exe=$build/ui/win32/kelmora.exe
settings=$build/generated/build_settings.h
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$exe" ] || { echo "walkthrough: no program at $exe" >&2; exit 1; }
for tool in wine Xvfb xdotool import xclip iconv; do
  command -v "$tool" >/dev/null || { echo "walkthrough: $tool is not installed" >&2; exit 1; }
done

shots=$build/walkthrough
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix
xvfb_pid=
app_pid=
second_pid=
watchdog_pid=
cleanup() {
  local pid
  for pid in "$watchdog_pid" "$second_pid" "$app_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  # Every wine process of this prefix, and only those, ends with its server.
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "walkthrough: FAILED: $*" >&2
  local log
  for log in "$work/app.log" "$work/second.log"; do
    [ -s "$log" ] && sed 's/^/  program: /' "$log" >&2
  done
  if [ -n "${DISPLAY:-}" ]; then
    import -window root "$shots/failed.png" 2>/dev/null || true
    xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | sed 's/^/  window: /' >&2
  fi
  exit 1
}
step() { echo "walkthrough: $*"; }
settle_seconds=0.5
. "$here/walkthrough_steps.sh"

# Nothing here may hang a CI run: the whole walk gets 300 seconds.
trap 'fail "timed out"' TERM
(
  exec >/dev/null 2>&1
  sleep 300 &
  sleeper=$!
  trap 'kill "$sleeper"; exit 0' TERM
  wait "$sleeper"
  kill -TERM $$
) &
watchdog_pid=$!

# The build-time text NAME from the generated settings header.
setting() { sed -n "s/.*constexpr const char\* $1 = \"\(.*\)\";/\1/p" "$settings"; }
url_maker=$(setting kUrlMaker)
url_ombrisel=$(setting kUrlOmbrisel)
url_hot=$(setting kUrlShopHot)
if [ -z "$url_maker" ] || [ -z "$url_ombrisel" ] || [ -z "$url_hot" ]; then
  fail "cannot read the link addresses from $settings"
fi

start_display 1600x1200

# Wine hands web addresses to the desktop's opener (xdg-open): here one that writes them down.
mkdir "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$work/urls" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

step "a wine prefix whose 宋体 is an installed CJK font"
started=$(date +%s)
"$here/wine_window.sh" "$WINEPREFIX" || fail "cannot make the wine prefix"
step "prefix made in $(($(date +%s) - started)) s"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
database=$(find "$WINEPREFIX/drive_c/users" -maxdepth 1 -mindepth 1 -type d ! -name Public |
  head -n 1)/AppData/Local/Kelmora/_.dll

# Waits until the process $1 has ended; fails with $2 otherwise.
await_end() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && fail "$2"
  return 0
}

# Places of the controls in the window's client area: the stored layout's places, those on a
# page offset by where the tab control shows its pages.
page_x=4 page_y=94
box_x=$((page_x + 144)) box_y=$((page_y + 28))
clear_x=$((page_x + 410)) clear_y=$((page_y + 28))
copy_x=$((page_x + 491)) copy_y=$((page_y + 28))
batch_button_x=$((page_x + 245)) batch_button_y=$((page_y + 50))
version_x=$((page_x + 166)) version_y=$((page_y + 86))
maker_link_x=$((page_x + 100)) maker_link_y=$((page_y + 110))
query_tab_x=35 batch_tab_x=122 about_tab_x=303 tab_y=85
ombrisel_x=50 ombrisel_y=430
close_x=604 close_y=427

# The memo's text as the copy button puts it on the clipboard; wine gives it to X with the
# line ends of X (LF), as it does for all text it exports.
rule=-------------------------------------------------
lookup_block=$(printf '%s\n' 所查号码:13800138000 "卡 类 型:GSM" 归属省份:北京 归属城市:北京 \
  城市邮编:100000 城市区号:010 "$rule")
clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true; }

# A number typed into the input box of window $win and Enter, then copy: the clipboard holds
# what Enter looked up.
lookup_by_enter() {
  local name=$1 copied
  click_at "$box_x" "$box_y"
  focus_main
  xdotool type --delay 30 13800138000
  xdotool key Return
  no_box "$name-lookup"
  shot "$name-lookup"
  click_at "$copy_x" "$copy_y"
  answer_box "$name-copied"
  focus_main
  copied=$(clipboard)
  [ "$copied" = "$lookup_block" ] || fail "clipboard after the lookup ($name): '$copied'"
}

walk() {
  local version=$1 reported status first second
  : >"$work/urls"
  wine reg add 'HKCU\Software\Wine' /v Version /d "$version" /f >/dev/null 2>&1 ||
    fail "cannot set the Windows version $version"
  reported=$(wine cmd /c ver 2>/dev/null | tr -d '\r' | grep -o 'Windows [0-9.]*' || true)
  step "== as $version ($reported)"
  case "$version:$reported" in
    win7:"Windows 6.1."*) ;;
    win10:"Windows 10."*) ;;
    *) fail "the prefix reports '$reported' as $version" ;;
  esac

  wine "$exe" >"$work/app.log" 2>&1 &
  app_pid=$!
  win=$(find_window '^Kelmora') || fail "the main window did not appear"
  first=$win
  step "window $win on display $DISPLAY"
  settle
  shot "$version-01-start"
  no_box start
  [ -f "$database" ] || fail "the database file is missing while the program runs"

  step "a number and Enter look it up; copy shows its message and the clipboard holds it"
  lookup_by_enter "$version-02"

  step "clear, then copy asks for something to copy"
  click_at "$clear_x" "$clear_y"
  no_box clear
  shot "$version-03-cleared"
  click_at "$copy_x" "$copy_y"
  answer_box "$version-04-nothing-to-copy"
  focus_main

  step "a letter in the box is refused with one message; digits go on"
  click_at "$box_x" "$box_y"
  focus_main
  xdotool type --delay 30 13
  xdotool type a
  answer_box "$version-05-refused"
  focus_main
  no_box after-refusal
  xdotool type --delay 30 8
  no_box digits-after-refusal
  shot "$version-06-after-refusal"
  xdotool key Return  # the box holds "138": the lookup refuses the length
  answer_box "$version-07-wrong-length"
  focus_main

  step "a partner link opens with the version"
  click_at "$ombrisel_x" "$ombrisel_y"
  no_box link

  step "the About page's link carries the edited version, encoded"
  click_at "$about_tab_x" "$tab_y"
  click_at "$version_x" "$version_y"
  xdotool key End
  xdotool key --repeat 20 --delay 10 BackSpace
  xdotool type --delay 30 "2.0 &x#y"
  settle
  shot "$version-08-about-page"
  click_at "$maker_link_x" "$maker_link_y"
  no_box maker-link

  step "the batch page's button shows the notice, then opens the shop"
  click_at "$batch_tab_x" "$tab_y"
  shot "$version-09-batch-page"
  click_at "$batch_button_x" "$batch_button_y"
  answer_box "$version-10-notice"
  focus_main
  settle
  click_at "$query_tab_x" "$tab_y"

  for _ in $(seq 100); do
    [ "$(wc -l <"$work/urls")" -ge 3 ] && break
    sleep 0.1
  done
  expected_urls=$(printf '%s\n' "$url_ombrisel/?qq=Varnodel1.0.20130320" \
    "$url_maker/?qq=Varnodel2.0%20%26x%23y" "$url_hot")
  [ "$(cat "$work/urls")" = "$expected_urls" ] ||
    fail "addresses opened: $(cat "$work/urls"), expected: $expected_urls"

  step "a second copy started while the first runs looks numbers up; closing it keeps the file"
  wine "$exe" >"$work/second.log" 2>&1 &
  second_pid=$!
  win=$(find_window '^Kelmora' "$first") || fail "the second copy's window did not appear"
  second=$win
  settle
  shot "$version-11-second-copy"
  no_box second-copy
  lookup_by_enter "$version-12-second"
  click_at "$close_x" "$close_y"
  await_end "$second_pid" "the second copy did not end after its close button"
  status=0
  wait "$second_pid" || status=$?
  second_pid=
  [ "$status" -eq 0 ] || fail "the second copy ended with status $status"
  [ -f "$database" ] || fail "the second copy removed the database file the first still uses"

  step "the first copy still looks up, then its close button ends it and removes the file"
  win=$first
  click_at "$clear_x" "$clear_y"
  lookup_by_enter "$version-13-first-again"
  shot "$version-14-before-close"
  click_at "$close_x" "$close_y"
  await_end "$app_pid" "the program did not end after the close button"
  status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
  [ ! -e "$database" ] || fail "the database file was left behind"
  [ "$second" != "$first" ] || fail "the second copy showed no window of its own"
}

for version in win10 win7; do
  started=$(date +%s)
  walk "$version"
  step "$version walk took $(($(date +%s) - started)) s"
done
step "passed; screenshots in $shots"
