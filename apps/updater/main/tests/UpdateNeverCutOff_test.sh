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
#   hide        Control-H leaves the window on screen (no window manager;
#               seen once F10, typed after it, has opened the popup); a
#               second start says so, brings it forward and ends with 1
# Every run must end by itself with no sanitizer report, and the update must
# reach the success page or the stderr line that says it was written whole;
# the controller model must hold what the last page claims.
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
# one quit question, the one menu popup) once it is up, and closes it; the
# update goes on to page 5, whose FINISH ends the program.
answer_then_finish() {
  wait_for '^page 3 Updating' 30 || { fail "no page 3"; return; }
  other_window_opens || { fail "the keys during the switch opened nothing"; return; }
  xdotool key "$1"
  other_windows_close || { fail "$1 did not close what the keys opened"; return; }
  finish_on_page5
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
    # Its line says it has taken the signals and waits for the update.
    wait_err 'an update is being written; the program ends when it is done' 30 && alive ||
      fail "a signal during the update ended the program at once"
    wait_end 120; status=$?
    [ "$status" = 124 ] && { fail "did not end after the update"; return; }
    [ "$(grep -c 'an update is being written; the program ends when it is done' "$dir/err")" = 1 ] ||
      fail "not one line for the signals"
    controller_as_claimed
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
    # Ended at once, it would leave the update cut off: no line that it was
    # written whole, and a controller that is not as page 3 claims.
    wait_end 120; status=$?
    [ "$status" = 124 ] && { fail "did not end after the update"; return; }
    [ "$status" = 0 ] && fail "ended with status 0 after losing the display"
    grep -q 'the display was lost; the update was written whole' "$dir/err" || fail "no line on how the update ended"
    controller_as_claimed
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
    # Control-H has been handled once a key typed after it has: F10 opens
    # the menu popup (the program handles its events in order; a window
    # taken off the screen has lost the keyboard, and the popup does not
    # come). Escape closes it again.
    xdotool key ctrl+h F10
    other_window_opens; opened=$?
    xwininfo -id "$window" 2>/dev/null | grep -q 'IsViewable' || { fail "hiding took the window off the screen"; return; }
    [ "$opened" = 0 ] || { fail "F10 after Control-H opened no popup"; return; }
    xdotool key Escape
    other_windows_close || { fail "Escape did not close the popup"; return; }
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
