#!/usr/bin/env bash
# The update is never cut off and the program stays answerable, on the
# simulated controller in a real X window (each case under an Xvfb of its
# own, started here):
#   signal      SIGTERM on page 3: one line, the update ends whole, then the
#               program; SIGTERM on page 2 quits at once
#   xkill       the window's client killed from a second connection on page 3
#   lost-server the Xvfb killed on page 3
#   quit-keys   Control-Q three times during the switch: one question, Return
#               answers it, the update goes on to page 5
#   menu-keys   F10 twice during the switch: Escape closes the popup, FINISH
#               then works
#   hide        Control-H leaves the window on screen (no window manager); a
#               second start says so, brings it forward and ends with 1
# Every run must end by itself with no sanitizer report, and the update must
# reach the success page or the stderr line that says it was written whole.
#   UpdateNeverCutOff_test.sh PROGRAM [CASE...]
set -uo pipefail
program=$1
shift
cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(signal xkill lost-server quit-keys menu-keys hide)
command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is not installed"; exit 1; }
command -v xdotool >/dev/null || { echo "FAIL: xdotool is not installed (scripts/setup.sh)"; exit 1; }

work=$(mktemp -d)
# shellcheck source=XvfbProgram.sh
. "$(dirname "$0")/XvfbProgram.sh"
trap cleanup EXIT

# On page 3 a key answers what the keys typed during the switch opened (the
# one quit question, the one menu popup); the update goes on to page 5,
# whose FINISH ends the program.
answer_then_finish() {
  wait_for '^page 3 Updating' 30 || { fail "no page 3"; return; }
  sleep 1
  xdotool key "$1"
  wait_for '^page 5 UpdateSuccessful.* quit=[0-9]' 120 || { fail "the update did not reach page 5"; return; }
  sleep 0.5
  click $(centre '^page 5.* quit=[0-9]' quit)
  wait_end 30
  [ $? = 124 ] && fail "FINISH did not end the program"
}

# One case, from its start to its last check.
run_case() {
  case $case in
  signal)
    start || return
    kill -TERM "$pid"
    wait_end 30; status=$?
    [ "$status" = 124 ] && fail "SIGTERM on page 2 did not quit"
    start || return
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; return; }
    kill -TERM "$pid"; kill -HUP "$pid"; kill -INT "$pid"
    sleep 0.3
    kill -0 "$pid" 2>/dev/null || fail "a signal during the update ended the program at once"
    wait_end 120; status=$?
    [ "$status" = 124 ] && fail "did not end after the update"
    [ "$(grep -c 'an update is being written; the program ends when it is done' "$dir/err")" = 1 ] ||
      fail "not one line for the signals"
    ;;
  xkill|lost-server)
    start || return
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; return; }
    if [ "$case" = xkill ]; then
      window=$(xdotool search --pid "$pid" 2>/dev/null | head -n 1)
      [ -n "$window" ] || { fail "no window of the program found"; return; }
      xkill -id "$window" >/dev/null 2>&1
    else
      stop_xvfb
    fi
    sleep 0.3
    kill -0 "$pid" 2>/dev/null || fail "the lost display ended the program during the update"
    wait_end 120; status=$?
    [ "$status" = 124 ] && fail "did not end after the update"
    [ "$status" = 0 ] && fail "ended with status 0 after losing the display"
    grep -q 'the display was lost; the update was written whole' "$dir/err" || fail "no line on how the update ended"
    ;;
  quit-keys)
    start || return
    press_update
    xdotool key ctrl+q ctrl+q ctrl+q
    answer_then_finish Return
    ;;
  menu-keys)
    start || return
    press_update
    xdotool key F10 F10
    answer_then_finish Escape
    ;;
  hide)
    start || return
    window=$(xdotool search --pid "$pid" 2>/dev/null | head -n 1)
    xdotool key ctrl+h
    sleep 0.5
    xwininfo -id "$window" 2>/dev/null | grep -q 'IsViewable' || fail "hiding took the window off the screen"
    "$program" "$lock" --report-pages >"$dir/second.out" 2>"$dir/second.err"; status=$?
    [ "$status" = 0 ] && fail "the second start ended with status 0"
    grep -q 'already running as process' "$dir/second.err" || fail "the second start said nothing"
    grep -q '^page ' "$dir/second.out" && fail "the second start showed a page"
    kill -TERM "$pid"
    wait_end 30; status=$?
    [ "$status" = 124 ] && fail "SIGTERM on page 2 did not quit"
    ;;
  esac
}

for case in "${cases[@]}"; do
  begin_case || continue
  run_case
  end_case
done
[ "$failures" = 0 ] && echo "PASS: ${cases[*]}"
[ "$failures" = 0 ]
