#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under wine in the wine prefix
# PREFIX, creating that prefix on first use. No display is needed: the programs are console
# programs, and the installers of wine's Mono and Gecko are never asked for.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  # Tests start in parallel: one of them creates the prefix, the others wait for it.
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then wineboot --init >/dev/null 2>&1; fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
