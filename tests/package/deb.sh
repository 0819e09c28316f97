#!/usr/bin/env bash
# Installs the Debian packages from DIST_DIR (kelmora, libkelmora1, libkelmora-dev,
# python3-kelmora) with apt-get, uses what they installed as a person would, then purges them
# and checks that nothing of them is left.
#
# Usage (as root): tests/package/deb.sh DIST_DIR
# Installed: every file the packages list is there; kelmora-lookup answers; kelmora-serve's
# systemd unit passes systemd-analyze verify and the program answers as kelmora-lookup does;
# jet-sql reads the installed database and finds the committed data in it; the window starts under Xvfb, looks
# up a number and copies the answer; every manual page renders without a warning; a C program
# builds against the library through pkg-config and runs, the Python example loads the
# installed library, and Debian's python3 imports the installed module kelmora and answers.
# Purged: the files under /usr, /etc, /opt and /var/lib (without dpkg's and apt's own records)
# are the same as before the install.
# Exits non-zero on the first failure. Needs Xvfb, xdotool, xclip, cc, pkg-config, python3.
set -euo pipefail
cd "$(dirname "$0")/../.."

dist=${1:?usage: $0 DIST_DIR}
[ "$(id -u)" -eq 0 ] || { echo "deb: run as root (apt-get installs the package)" >&2; exit 1; }
packages=(kelmora libkelmora1 libkelmora-dev python3-kelmora)
debs=()
for package in "${packages[@]}"; do
  shopt -s nullglob
  found=("$dist/${package}"_*_amd64.deb)
  shopt -u nullglob
  [ ${#found[@]} -eq 1 ] || { echo "deb: expected one ${package}_*_amd64.deb in $dist" >&2; exit 1; }
  debs+=("$(realpath "${found[0]}")")
done

work=$(mktemp -d)
xvfb_pid=
app_pid=
serve_pid=
installed=
cleanup() {
  local pid
  for pid in "$app_pid" "$xvfb_pid" "$serve_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  # A failed run leaves no package behind on the machine.
  if [ -n "$installed" ]; then apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "deb: FAILED: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  program: /' "$work/app.log" >&2
  exit 1
}
step() { echo "deb: $*"; }
. "$(dirname "$0")/../ui/walkthrough_steps.sh"

# Every path a package could leave behind; dpkg's and apt's own records change by design.
snapshot() {
  find /usr /etc /opt /var/lib -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt \) -prune \
    -o -print 2>/dev/null | LC_ALL=C sort
}

for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok'; then
    fail "$package is installed already; remove it first (apt-get purge ${packages[*]})"
  fi
done
snapshot >"$work/before"

step "install ${debs[*]}"
export DEBIAN_FRONTEND=noninteractive
installed=yes
apt-get install -y -qq --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
  fail "apt-get install: $(cat "$work/apt.log")"
dpkg-query -L "${packages[@]}" | sed '/^$/d' >"$work/files"  # a blank line between packages
while IFS= read -r path; do
  [ -e "$path" ] || fail "a package lists $path, which is not on disk"
done <"$work/files"
for program in kelmora jet-sql kelmora-lookup kelmora-serve; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not in /usr/bin"
done

step "kelmora-lookup answers"
lookup_want=$'input\tstatus\treason\tnumber\tcarrier\tcard_type\tprovince\tcity\tpostal_code\tarea_code\tkind\tname\tcountry_code\tcountry\textension\tsource
13800138000\tfound\t\t13800138000\t移动\tGSM\t北京\t北京\t100000\t010\tmobile\t\t\t\t\tdata'
lookup_got=$(cd / && kelmora-lookup 13800138000) || fail "kelmora-lookup 13800138000 failed"
[ "$lookup_got" = "$lookup_want" ] || fail "kelmora-lookup 13800138000 answered: $lookup_got"

step "kelmora-serve: its systemd unit verifies, and the installed program answers over HTTP"
unit=/usr/lib/systemd/system/kelmora-serve.service
[ -f "$unit" ] || fail "no $unit"
for setting in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
  'ExecStart=/usr/bin/kelmora-serve --listen 127.0.0.1:8086'; do
  grep -qx "$setting" "$unit" || fail "$unit lacks $setting"
done
systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 ||
  fail "systemd-analyze verify $unit: $(cat "$work/verify.log")"
(cd / && exec kelmora-serve --listen 127.0.0.1:0 --threads 1) 2>"$work/serve.log" &
serve_pid=$!
for _ in $(seq 50); do grep -q listening "$work/serve.log" && break; sleep 0.1; done
serve_port=$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$work/serve.log")
[ -n "$serve_port" ] || fail "kelmora-serve did not start: $(cat "$work/serve.log")"
serve_got=$(python3 -c 'import sys, urllib.request
print(urllib.request.urlopen("http://127.0.0.1:%s/v1/lookup?number=13800138000" % sys.argv[1]).read().decode())' "$serve_port") ||
  fail "GET /v1/lookup failed: $(cat "$work/serve.log")"
serve_want=$(cd / && kelmora-lookup --format jsonl 13800138000)
[ "$serve_got" = "$serve_want" ] || fail "kelmora-serve answered: $serve_got"
kill -TERM "$serve_pid"
wait "$serve_pid" || fail "kelmora-serve did not exit 0 on SIGTERM"
serve_pid=

step "the library: a C program built with pkg-config, and the Python example"
cat >"$work/answer.c" <<'C'
#include <kelmora.h>
#include <stdio.h>

int main(int argc, char** argv) {
  kelmora* handle = kelmora_open();
  kelmora_answer answer;
  if (argc != 2 || handle == NULL) return 2;
  int status = kelmora_lookup(handle, argv[1], (size_t)-1, &answer);
  printf("%s %s %s %s %s %s\n", kelmora_status_name(status), answer.card_type, answer.province,
         answer.city, answer.postal_code, answer.area_code);
  kelmora_close(handle);
  return 0;
}
C
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
cc -o "$work/answer" "$work/answer.c" $(pkg-config --cflags --libs kelmora) 2>"$work/cc.err" ||
  fail "building against kelmora.pc: $(cat "$work/cc.err")"
[ "$("$work/answer" '+86 189-1234-5678')" = "found 天翼 江苏 常州 213000 0519" ] ||
  fail "the C program answered: $("$work/answer" '+86 189-1234-5678')"
[ "$(python3 docs/examples/kelmora_lookup.py 13800138000)" = \
  "$(printf '13800138000\tfound\tmobile\tnumber=13800138000\tcarrier=移动\tcard_type=GSM\tprovince=北京\tcity=北京\tpostal_code=100000\tarea_code=010\tsource=data')" ] ||
  fail "the Python example answered: $(python3 docs/examples/kelmora_lookup.py 13800138000)"

step "the Python module, imported by Debian's python3 from outside the source tree"
python_got=$(cd / && /usr/bin/python3 -c '
import kelmora
a = kelmora.lookup("+86 189-1234-5678")
print(kelmora.__file__)
print(" ".join(a[i] for i in (0, 3, 4, 5, 6, 7, 8)), a._asdict()["number"])
print(kelmora.lookup_many(["138 0013 800"])[0].reason)') || fail "importing kelmora failed"
python_want="/usr/lib/python3/dist-packages/kelmora/__init__.py
found 电信 天翼 江苏 常州 213000 0519 18912345678
fewer than 11 digits"
[ "$python_got" = "$python_want" ] || fail "the Python module answered: $python_got"

step "jet-sql reads the installed database: the committed data, whole"
db=/usr/share/kelmora/kelmora.mdb
# Each table as jet-sql prints it, without the Autonumber column, against its CSV file.
for table in YouBian Attribution; do
  jet-sql "$db" "Select * from $table" >"$work/$table.tsv" 2>"$work/jet-sql.err" ||
    fail "jet-sql on $table: $(cat "$work/jet-sql.err")"
  cut -f2- "$work/$table.tsv" >"$work/$table.got"
  tr ',' '\t' <"data/$table.csv" >"$work/$table.want"
  cmp -s "$work/$table.got" "$work/$table.want" ||
    fail "table $table differs from data/$table.csv: $(diff "$work/$table.want" "$work/$table.got" | head -5)"
done
jet-sql "$db" "Select * from YouBian where diqu like '%北京%'" >"$work/beijing" ||
  fail "jet-sql could not run a LIKE query"
[ "$(cat "$work/beijing")" = "$(printf 'id\ttitle\tdiqu\tyoubian\tquhao\n1\t北京\t北京\t100000\t010')" ] ||
  fail "jet-sql's answer for 北京: $(cat "$work/beijing")"
phone_rows=$(jet-sql "$db" "Select * from Phone" | tail -n +2 | wc -l)
[ "$phone_rows" -eq "$(($(wc -l <data/phone.csv) - 1))" ] ||
  fail "the Phone table has $phone_rows rows, data/phone.csv $(($(wc -l <data/phone.csv) - 1))"
jet-sql "$db" "Delete from Phone" >/dev/null 2>&1 && fail "jet-sql ran a statement it must refuse"

step "every manual page renders"
mapfile -t pages < <(grep -E '^/usr/share/man/man1/.*\.1\.gz$' "$work/files")
[ ${#pages[@]} -gt 0 ] || fail "the package has no manual page"
for page in "${pages[@]}"; do
  name=$(basename "$page" .1.gz)
  MANWIDTH=80 man --warnings -P cat "$name" >"$work/man.out" 2>"$work/man.err" ||
    fail "man $name: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man $name warns: $(cat "$work/man.err")"
  grep -q "^NAME" "$work/man.out" && grep -q "^SYNOPSIS" "$work/man.out" ||
    fail "man $name has no NAME or SYNOPSIS section"
  grep -q "^ *$name - " "$work/man.out" || fail "man $name does not name $name"
done
for program in kelmora jet-sql kelmora-lookup kelmora-serve; do
  printf '%s\n' "${pages[@]}" | grep -qx "/usr/share/man/man1/$program.1.gz" ||
    fail "no manual page for $program"
done

step "the installed window starts under Xvfb and looks up a number"
start_display 1024x768
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
# Started the way a desktop starts it: by the Exec line of the installed entry.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/kelmora.desktop)
[ "$exec_line" = kelmora ] || fail "the desktop entry runs '$exec_line'"
timeout 60 "$exec_line" >"$work/app.log" 2>&1 &
app_pid=$!
win=$(find_window '^Kelmora') || {
  # A fresh Xvfb used to refuse a program that connected while it reset after xdotool's check
  # (start_display now starts it with -noreset); should a start still fail, one more, with what
  # the first said; a program that cannot open its window at all fails both.
  wait "$app_pid" 2>/dev/null || true
  echo "deb: the window did not appear at the first start ($(tr '\n' ' ' <"$work/app.log"));" \
    "display $DISPLAY: $(xdotool getdisplaygeometry 2>&1); starting it again" >&2
  timeout 60 "$exec_line" >"$work/app.log" 2>&1 &
  app_pid=$!
  win=$(find_window '^Kelmora')
} || fail "the main window did not appear"
timeout 10 xdotool windowfocus --sync "$win" || fail "cannot focus the window"
sleep 0.4
# The number box, the copy button and the close button are clicked at their places in the
# window, as tests/ui/walkthrough.sh does.
xdotool mousemove --window "$win" 140 118 click 1
sleep 0.4
xdotool type --delay 30 13800138000
xdotool key Return
sleep 0.4
xdotool mousemove --window "$win" 491 116 click 1
box=$(find_window '^Tovrane V1\.0$') || fail "copying showed no message"
sleep 0.4
timeout 10 xdotool windowfocus --sync "$box" key Return || fail "cannot answer the message"
rule=$(printf -- '-%.0s' $(seq 49))
want=$(printf '所查号码:13800138000\r\n卡 类 型:GSM\r\n归属省份:北京\r\n归属城市:北京\r\n城市邮编:100000\r\n城市区号:010\r\n%s' "$rule")
got=$(timeout 10 xclip -o -selection clipboard) || fail "nothing on the clipboard"
[ "$got" = "$want" ] || fail "the window answered: $got"
[ -f "$XDG_RUNTIME_DIR/kelmora/_.dll" ] || fail "no database file while the window runs"
timeout 10 xdotool windowfocus --sync "$win" || fail "cannot focus the window"
xdotool mousemove --window "$win" 604 427 click 1  # the close button
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the window ended with status $status"
[ ! -e "$XDG_RUNTIME_DIR/kelmora/_.dll" ] || fail "the database file was left behind"
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=

step "purge leaves nothing behind"
apt-get purge -y -qq "${packages[@]}" >"$work/apt.log" 2>&1 || fail "apt-get purge: $(cat "$work/apt.log")"
installed=
while IFS= read -r path; do
  if [ -e "$path" ] && ! [ -d "$path" ]; then fail "$path is still there after purge"; fi
done <"$work/files"
snapshot >"$work/after"
if ! cmp -s "$work/before" "$work/after"; then
  fail "the purge left the file system changed: $(diff "$work/before" "$work/after" | head -20)"
fi
step "passed"
