#!/usr/bin/env bash
# Drives the real program once through as a person would, on a virtual X display: types a
# number and presses Enter, copies, clears, types a refused key, opens a link and a placeholder
# page's button, and leaves with the close button. Message boxes are answered with Enter.
#
# Usage: tests/ui/walkthrough.sh BUILD_DIR
# Screenshots go to BUILD_DIR/walkthrough/ for a person to look at. What can be checked without
# reading pixels is checked here: the window comes up, each message box appears (or does not)
# when it should, the addresses handed to the browser, and a clean exit that removes the
# database file. Exits non-zero on the first failure. Needs Xvfb, xdotool, xclip and imagemagick.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
app=$build/app/kelmora
settings=$build/generated/build_settings.h
[ -x "$app" ] || { echo "walkthrough: no program at $app" >&2; exit 1; }
for tool in Xvfb xdotool import xclip; do
  command -v "$tool" >/dev/null || { echo "walkthrough: $tool is not installed" >&2; exit 1; }
done

shots=$build/walkthrough
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d)
xvfb_pid=
app_pid=
watchdog_pid=
cleanup() {
  local pid
  for pid in "$watchdog_pid" "$app_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "walkthrough: FAILED: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  program: /' "$work/app.log" >&2
  exit 1
}
step() { echo "walkthrough: $*"; }
. "$(dirname "$0")/walkthrough_steps.sh"

# Nothing here may hang a CI run: the whole walk gets 100 seconds.
trap 'fail "timed out"' TERM
(
  exec >/dev/null 2>&1
  sleep 100 &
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

# A private runtime folder, Qt on X, and a browser that only writes down what it was given.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
unset QT_ENABLE_HIGHDPI_SCALING QT_SCALE_FACTOR
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$work/urls" >"$work/browser"
chmod +x "$work/browser"
: >"$work/urls"
export BROWSER=$work/browser DEFAULT_BROWSER=$work/browser
export PATH="$work/bin:$PATH"
mkdir "$work/bin"
ln -s "$work/browser" "$work/bin/xdg-open"  # the desktop's opener is the recorder too

# A sanitizer build reports leaks at exit; those of the desktop's own libraries (the D-Bus
# client Qt's X platform uses, fontconfig's process-long caches) are not the program's.
printf 'leak:libdbus-1.so\nleak:libfontconfig.so\n' >"$work/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$work/lsan.supp"

"$app" >"$work/app.log" 2>&1 &
app_pid=$!

win=$(find_window '^Kelmora') || fail "the main window did not appear"
step "window $win on display $DISPLAY"
settle
shot 01-start
no_box start

# Places of the controls inside the window (pixels from its top left, as laid out).
box_x=140 box_y=118
clear_x=410 clear_y=116
copy_x=491 copy_y=116
batch_tab_x=135 batch_tab_y=85
about_tab_x=333 about_tab_y=85
version_x=168 version_y=191
maker_link_x=100 maker_link_y=206
batch_button_x=245 batch_button_y=138
segment_tab_x=230 segment_tab_y=85
segment_button_x=61 segment_button_y=244
query_tab_x=35 query_tab_y=85
ombrisel_x=50 ombrisel_y=430
close_x=604 close_y=427

# The memo's text as the copy button puts it on the clipboard.
rule=-------------------------------------------------
lookup_block=$(printf '%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s' 所查号码:13800138000 \
  "卡 类 型:GSM" 归属省份:北京 归属城市:北京 城市邮编:100000 城市区号:010 "$rule")
clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null || true; }

step "a click into the window before it has the focus empties the box; then a number and Enter"
# With no window manager the window is not active yet: the click lands first, the focus
# follows, as when a desktop activates a window only after the click.
click_at "$box_x" "$box_y"
focus_main
xdotool type --delay 30 13800138000
xdotool key Return
no_box lookup
shot 02-lookup

step "copy shows its message; the clipboard holds the lookup that Enter ran"
click_at "$copy_x" "$copy_y"
answer_box 03-copied
focus_main
copied=$(clipboard)
[ "$copied" = "$lookup_block" ] || fail "clipboard after the lookup: '$copied'"

step "clear, then copy asks for something to copy"
click_at "$clear_x" "$clear_y"
no_box clear
shot 04-cleared
click_at "$copy_x" "$copy_y"
answer_box 05-nothing-to-copy
focus_main

step "a letter in the box is refused with one message; digits go on"
click_at "$box_x" "$box_y"
xdotool type --delay 30 13
xdotool type a
answer_box 06-refused
focus_main
xdotool type --delay 30 8
no_box digits-after-refusal
shot 07-after-refusal
xdotool key Return  # the box holds "138": the lookup refuses the length
answer_box 08-wrong-length
focus_main

step "a partner link opens with the version"
click_at "$ombrisel_x" "$ombrisel_y"
no_box link

step "the About page's link carries the edited version, encoded"
click_at "$about_tab_x" "$about_tab_y"
click_at "$version_x" "$version_y"
xdotool key ctrl+a
xdotool type --delay 30 "2.0 &x#y"
settle
shot 09-about-page
click_at "$maker_link_x" "$maker_link_y"
no_box maker-link

step "the batch page's button shows the notice, then opens the shop"
click_at "$batch_tab_x" "$batch_tab_y"
shot 10-batch-page
click_at "$batch_button_x" "$batch_button_y"
answer_box 11-notice
focus_main
settle
click_at "$query_tab_x" "$query_tab_y"

for _ in $(seq 50); do
  [ "$(wc -l <"$work/urls")" -ge 3 ] && break
  sleep 0.1
done
expected_urls=$(printf '%s\n' "$url_ombrisel/?qq=Varnodel1.0.20130320" \
  "$url_maker/?qq=Varnodel2.0%20%26x%23y" "$url_hot")
[ "$(cat "$work/urls")" = "$expected_urls" ] ||
  fail "addresses opened: $(cat "$work/urls"), expected: $expected_urls"

step "kill while the segment page's notice is open: the program ends clean and opens nothing"
"$app" >"$work/app-killed.log" 2>&1 &
killed_pid=$!
killed_win=$(xdotool search --sync --onlyvisible --pid "$killed_pid" --name '^Kelmora' | head -n 1)
[ -n "$killed_win" ] || fail "the second window did not appear"
sleep 1
xdotool mousemove --window "$killed_win" "$segment_tab_x" "$segment_tab_y" click 1
settle
xdotool mousemove --window "$killed_win" "$segment_button_x" "$segment_button_y" click 1
urls_before=$(wc -l <"$work/urls")
for _ in $(seq 50); do
  [ "$(xdotool search --onlyvisible --name "$message_title" | wc -l)" -ge 1 ] && break
  sleep 0.1
done
if ! xdotool search --onlyvisible --name "$message_title" >/dev/null; then
  shot 11b-no-notice
  fail "no notice on the segment page"
fi
shot 11b-notice-before-kill
kill -TERM "$killed_pid"
status=0
timeout 20 tail --pid="$killed_pid" -f /dev/null || fail "the killed copy did not end"
wait "$killed_pid" || status=$?
[ "$status" -eq 0 ] || fail "the killed copy ended with status $status"
sleep 1
[ "$(wc -l <"$work/urls")" -eq "$urls_before" ] ||
  fail "an address was opened after kill: $(tail -n 1 "$work/urls")"
focus_main

step "the close button ends the program and removes the database file"
[ -f "$XDG_RUNTIME_DIR/kelmora/_.dll" ] || fail "the database file is missing while running"
shot 12-before-close
click_at "$close_x" "$close_y"
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after the close button"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ ! -e "$XDG_RUNTIME_DIR/kelmora/_.dll" ] || fail "the database file was left behind"

step "at twice the scale the window is twice as large, whole on screen, and a lookup works"
QT_SCALE_FACTOR=2 "$app" >"$work/app.log" 2>&1 &
app_pid=$!
win=$(find_window '^Kelmora') || fail "the main window did not appear at scale 2"
settle
geometry=$(xdotool getwindowgeometry --shell "$win")
eval "$geometry"
[ "$WIDTH" = 1300 ] && [ "$HEIGHT" = 938 ] || fail "window at scale 2 is ${WIDTH}x$HEIGHT"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1600 ] && [ $((Y + HEIGHT)) -le 1200 ] ||
  fail "window at scale 2 is not whole on screen: $X,$Y"
click_at $((box_x * 2)) $((box_y * 2))
focus_main
xdotool type --delay 30 13800138000
xdotool key Return
no_box lookup-scale-2
shot 13-scale-2
click_at $((copy_x * 2)) $((copy_y * 2))
answer_box 14-copied-scale-2
focus_main
copied=$(clipboard)
[ "$copied" = "$lookup_block" ] || fail "clipboard after the lookup at scale 2: '$copied'"
click_at $((close_x * 2)) $((close_y * 2))
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after the close button at scale 2"
wait "$app_pid" || fail "the program at scale 2 ended with an error"
app_pid=
[ ! -e "$XDG_RUNTIME_DIR/kelmora/_.dll" ] || fail "the database file was left behind at scale 2"

step "passed; screenshots in $shots"
