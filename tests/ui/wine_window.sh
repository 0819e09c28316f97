#!/bin/sh
# wine_window.sh [--headless] [--dpi N] PREFIX [PROGRAM [ARGS...]]: makes PREFIX a wine prefix
# in which the Windows window shows its text, then runs PROGRAM in it under wine (if given).
# With --dpi the prefix's screen has N dots per inch (Windows' LogPixels: 144 is 150 %, 192 is
# 200 %); otherwise 96.
#
# The window asks for the font 宋体 (SimSun), which wine does not have: the prefix replaces it
# by the installed CJK font WenQuanYi Micro Hei, so that Chinese text renders and is measured
# as on a Chinese Windows. With --headless the prefix draws with wine's null graphics driver,
# so that windows exist and can be read back without any X display (for CTest); without it,
# wine shows the windows on $DISPLAY. A prefix is made once and keeps its kind; wine's Mono
# and Gecko installers are never asked for.
set -eu
headless=
dpi=
while :; do
  case "${1:-}" in
    --headless) headless=1; shift ;;
    --dpi) dpi=${2:?--dpi needs a number}; shift 2 ;;
    *) break ;;
  esac
done
case "$dpi" in
  *[!0-9]*) echo "$0: --dpi takes a number" >&2; exit 2 ;;
esac
prefix=${1:?usage: $0 [--headless] [--dpi N] PREFIX [PROGRAM [ARGS...]]}
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "$headless" ]; then unset DISPLAY WAYLAND_DISPLAY; fi

made="$prefix/kelmora-window-prefix"
if [ ! -f "$made" ]; then
  mkdir -p "$(dirname "$prefix")"
  # Tests may start in parallel: one of them makes the prefix, the others wait for it.
  (
    flock 9
    if [ ! -f "$made" ]; then
      wineboot --init >/dev/null 2>&1
      # regedit reads UTF-16LE with a byte-order mark; the names are not ASCII.
      reg="$prefix/kelmora-window.reg"
      {
        printf '\377\376'
        {
          printf 'Windows Registry Editor Version 5.00\r\n\r\n'
          printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
          printf '"宋体"="WenQuanYi Micro Hei"\r\n"SimSun"="WenQuanYi Micro Hei"\r\n\r\n'
          if [ -n "$headless" ]; then
            printf '[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]\r\n"Graphics"="null"\r\n\r\n'
          fi
          if [ -n "$dpi" ]; then
            printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:%08x\r\n\r\n' \
              "$dpi"
          fi
        } | iconv -f UTF-8 -t UTF-16LE
      } >"$reg"
      wine regedit /S "$reg" >/dev/null 2>&1
      # The settings take effect for programs started after the registry is written out.
      wineserver -w
      : >"$made"
    fi
  ) 9>"$prefix.lock"
fi
[ $# -eq 0 ] || exec wine "$@"
