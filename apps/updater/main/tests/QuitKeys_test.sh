#!/usr/bin/env bash
# The quit shortcut under a Cyrillic layout and the quit question by
# keyboard, each case under an Xvfb of its own (started here); the layout is
# set with setxkbmap once the program runs, as a person switches it:
#   ru-quit      the ru layout, page 2: Control and the key marked Q (it
#                types a Cyrillic letter) ends the program
#   ru-escape    the ru layout, page 3: Control and the key marked Q opens
#                the question, Escape closes it (No) while the update runs
#                (a second request asks again), the update goes on to page 5
#                and FINISH ends the program
#   space-no     page 3: Space presses the focused button, at first the
#                default one (No): as for ru-escape
#   tab-yes      page 3: Tab, Tab, Shift-Tab move the focus to Yes and Space
#                presses it: the program ends by itself after the update
# Every run must end by itself with no sanitizer report, and the controller
# model must hold what the last page claims.
#   QuitKeys_test.sh PROGRAM [CASE...]
set -uo pipefail
program=$1
shift
cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(ru-quit ru-escape space-no tab-yes)
for tool in Xvfb xdotool setxkbmap; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup.sh)"; exit 1; }
done
work=$(mktemp -d)
# shellcheck source=XvfbProgram.sh
. "$(dirname "$0")/XvfbProgram.sh"
trap cleanup EXIT

question_closes() {
  for _ in $(seq 1 200); do [ -z "$(other_windows)" ] && return 0; sleep 0.05; done
  return 1
}
# The keymap, as the server gives it to its clients: the program takes it
# before the keys that follow (the server sends the change first).
layout() {
  setxkbmap -layout "$1" || { fail "setxkbmap -layout $1"; return 1; }
}
# Control and the key at the Q position under the ru layout (xdotool finds
# the letter there, so the server sends the key's own code).
control_q_ru() { xdotool key ctrl+Cyrillic_shorti; }
on_page3() {
  start --time-scale=2 || return 1
  press_update
  wait_for '^page 3 Updating' 30 || { fail "no page 3"; return 1; }
}
# The question closed by a key while the update runs: a new request asks
# again (after the update it would quit without a question); Return (No)
# answers it.
asks_again() {
  "$@"
  wait_question >/dev/null || { fail "no second question: the first closed only with the update"; return 1; }
  xdotool key Return
  question_closes || { fail "Return did not close the second question"; return 1; }
}

for case in "${cases[@]}"; do
  begin_case || continue
  case $case in
  ru-quit)
    start || { end_case; continue; }
    layout ru || { end_case; continue; }
    control_q_ru
    wait_end 30; status=$?
    [ "$status" = 124 ] && { fail "Control and the key marked Q under ru did not quit"; end_case; continue; }
    [ "$status" = 0 ] || fail "ended with status $status"
    controller_as_claimed
    ;;
  ru-escape)
    on_page3 || { end_case; continue; }
    layout ru || { end_case; continue; }
    control_q_ru
    wait_question >/dev/null || { fail "no quit question after Control and the key marked Q under ru"; end_case; continue; }
    xdotool key Escape
    question_closes || { fail "Escape did not close the question"; end_case; continue; }
    alive || { fail "Escape ended the program"; end_case; continue; }
    asks_again control_q_ru || { end_case; continue; }
    finish_on_page5
    ;;
  space-no)
    on_page3 || { end_case; continue; }
    xdotool key ctrl+q
    wait_question >/dev/null || { fail "no quit question"; end_case; continue; }
    xdotool key space
    question_closes || { fail "Space did not close the question"; end_case; continue; }
    alive || { fail "Space on the default button (No) ended the program"; end_case; continue; }
    asks_again xdotool key ctrl+q || { end_case; continue; }
    finish_on_page5
    ;;
  tab-yes)
    on_page3 || { end_case; continue; }
    xdotool key ctrl+q
    wait_question >/dev/null || { fail "no quit question"; end_case; continue; }
    xdotool key Tab Tab shift+Tab space
    question_closes || { fail "Tab, Tab, Shift-Tab, Space did not close the question"; end_case; continue; }
    wait_end 120; status=$?
    [ "$status" = 124 ] && { fail "Yes by keyboard: the program did not end after the update"; end_case; continue; }
    controller_as_claimed
    ;;
  *) fail "no such case" ;;
  esac
  end_case
done
[ "$failures" = 0 ] && echo "PASS: ${cases[*]}"
[ "$failures" = 0 ]
