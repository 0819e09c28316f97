# Steps shared by the walk-throughs (walkthrough.sh, walkthrough_windows.sh): a person's eyes and
# hands on an X display through xdotool and import. Sourced after the caller has defined
# fail() and $work (a scratch folder), and set $shots (screenshot folder), $app_pid (the
# program) and $win (its window) as the steps need them; $settle_seconds is how long the program
# is given to react (default 0.4).

message_title='^Tovrane V1\.0$'

# Starts an Xvfb screen of the given size (WIDTHxHEIGHT) and exports its DISPLAY once it answers;
# its process id is left in $xvfb_pid for the caller to end. Xvfb picks a free display number
# itself and writes it once it accepts connections.
start_display() {
  # -noreset: without it the server resets when its last client leaves, so a program that
  # connects just after the readiness check below left could be refused ("could not connect to
  # display"; 2 starts in 30 here, none in 60 with it).
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
  done
  [ -s "$work/display" ] || fail "Xvfb gave no display number"
  DISPLAY=:$(tr -d '[:space:]' <"$work/display")
  export DISPLAY
  for _ in $(seq 50); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "display $DISPLAY does not answer"
}

# Polls for a visible window whose title matches the regex and that is not one of the ids given
# after it; prints its id. Gives up when the program has ended.
find_window() {
  local pattern=$1 id
  shift
  for _ in $(seq 150); do
    for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null || true); do
      case " $* " in *" $id "*) ;; *) echo "$id"; return 0 ;; esac
    done
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
shot() { import -window root "$shots/$1.png"; }
settle() { sleep "${settle_seconds:-0.4}"; }

# Expects a message box, photographs it and closes it with Enter, as a person would.
answer_box() {
  local name=$1 box
  box=$(find_window "$message_title") || fail "no message box at step $name"
  settle
  shot "$name"
  timeout 10 xdotool windowfocus --sync "$box" key Return || fail "cannot answer step $name"
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "$message_title" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the message box of step $name did not close"
}
no_box() {
  settle
  if xdotool search --onlyvisible --name "$message_title" >/dev/null 2>&1; then
    shot "unexpected-box-$1"
    fail "a message box appeared at step $1"
  fi
}
# Clicks at (x, y) inside the window $win.
click_at() {
  xdotool mousemove --window "$win" "$1" "$2" click 1
  settle
}
focus_main() { timeout 10 xdotool windowfocus --sync "$win" || fail "cannot focus the window"; }
