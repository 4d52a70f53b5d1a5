# Helpers for whole-program tests of BrevikArcUpdaterSim, each case under an
# Xvfb of its own (sourced; the caller sets `program`, `work`, `case`, `dir`).
# Every wait has a limit only a hang reaches.

xvfb="" pid=""
failures=0
fail() { echo "FAIL [$case]: $*"; [ -f "$dir/err" ] && sed 's/^/  stderr: /' "$dir/err" | tail -n 20; failures=$((failures + 1)); }

cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}

# shellcheck source=../../../../scripts/xvfb-start.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/xvfb-start.sh"
start_xvfb() {
  xvfb_start 1280x800x24 || return 1
  export DISPLAY=":$xvfb_display"
}
stop_xvfb() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; xvfb=""; }

# A fresh case: its folder, its lock folder, its Xvfb.
begin_case() {
  dir=$work/$case
  mkdir -p "$dir/runtime"
  chmod 0700 "$dir/runtime"
  lock="--instance-folder=$dir/runtime"
  start_xvfb || { fail "Xvfb did not start"; return 1; }
}
end_case() {
  [ -n "$pid" ] && { kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""; }
  no_sanitizer_report
  stop_xvfb
}

alive() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }

# wait_for PATTERN [SECONDS]: a line of the page report matches.
wait_for() {
  local limit=$(( ${2:-60} * 20 ))
  for _ in $(seq 1 "$limit"); do
    grep -q "$1" "$dir/out" 2>/dev/null && return 0
    [ -n "$pid" ] && ! alive && { grep -q "$1" "$dir/out" 2>/dev/null; return; }
    sleep 0.05
  done
  return 1
}
# wait_err PATTERN [SECONDS]: a line of the program's stderr matches.
wait_err() {
  for _ in $(seq 1 $(( ${2:-60} * 20 ))); do
    grep -q "$1" "$dir/err" 2>/dev/null && return 0
    alive || return 1
    sleep 0.05
  done
  return 1
}
# The centre of a button of the last report with PATTERN: "x y".
centre() {
  grep "$1" "$dir/out" | tail -n 1 | sed -n "s/.* $2=\([0-9-]*\),\([0-9-]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4/p" |
    awk '{ print $1 + int($3 / 2), $2 + int($4 / 2) }'
}
click() {
  [ $# = 2 ] || { fail "no button to click"; return 1; }
  xdotool mousemove "$1" "$2" click 1
}
# Waits for the program (a child) to end by itself; its status, or 124 after
# the limit.
wait_end() {
  for _ in $(seq 1 $(( ${1:-120} * 20 ))); do
    alive || { wait "$pid"; local s=$?; pid=""; return $s; }
    sleep 0.05
  done
  return 124
}
no_sanitizer_report() {
  if grep -qE "AddressSanitizer|LeakSanitizer|runtime error:|UndefinedBehaviorSanitizer|ThreadSanitizer" "$dir/err" 2>/dev/null; then
    fail "sanitizer report"; return 1
  fi
}

# start [OPTIONS...]: the program with its page report, up to page 2.
start() {
  "$program" "$lock" --report-pages --time-scale=10 "$@" >"$dir/out" 2>"$dir/err" &
  pid=$!
  wait_for '^page 2 UpdateAvailable.* action=[0-9]' 60 || { fail "no page 2"; return 1; }
}
press_update() { click $(centre '^page 2.* action=[0-9]' action); }
# The program's mapped windows other than its main one (the menu popup, the
# quit question): their ids. The Xvfb holds this program only.
other_windows() {
  xwininfo -root -children 2>/dev/null | grep '("BrevikArcUpdaterSim"' | grep -v '"Brevik Arc Updater": (' |
    awk '{ print $1 }' | while read -r w; do
      xwininfo -id "$w" 2>/dev/null | grep -q 'IsViewable' && echo "$w"
    done
}
# A window besides the main one (the menu popup, the quit question) comes;
# all of them go.
other_window_opens() {
  for _ in $(seq 1 1200); do [ -n "$(other_windows)" ] && return 0; sleep 0.05; done
  return 1
}
other_windows_close() {
  for _ in $(seq 1 1200); do [ -z "$(other_windows)" ] && return 0; sleep 0.05; done
  return 1
}
# The quit question (the 440 px wide window besides the main one); its id.
wait_question() {
  for _ in $(seq 1 200); do
    local w
    w=$(other_windows | head -n 1)
    if [ -n "$w" ] && xwininfo -id "$w" 2>/dev/null | grep -q "Width: 440"; then echo "$w"; return 0; fi
    sleep 0.05
  done
  return 1
}
# "x y w h" of a window.
geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /^  Width/ { w = $2 } /^  Height/ { h = $2 } END { print x, y, w, h }'
}
# The controller model as the program left it: both images whole in
# application mode with the new release once the update ran (page 5, or page
# 3 when the program ended before the wizard showed the result), nothing
# written with the old release before it (page 2).
controller_as_claimed() {
  local line last want
  line=$(grep '^controller ' "$dir/out" | tail -n 1)
  last=$(grep '^page ' "$dir/out" | tail -n 1 | cut -d' ' -f2)
  case $last in
  5|3) want="controller mode=application release=0.1.9 main=whole secondary=whole" ;;
  2) want="controller mode=application release=0.1.8 main=none secondary=none" ;;
  *) fail "the program ended on page $last"; return 1 ;;
  esac
  [ "$line" = "$want" ] || { fail "page $last, but ${line:-no controller report}"; return 1; }
}
# FINISH on page 5 ends the program, and the controller is as the page says.
# FINISH sits where UPDATE was: the click lands 8 pixels right of the centre
# UPDATE was clicked at, beyond the 4 pixels within which a press soon after
# another counts as the second of a double click (which the wizard ignores).
finish_on_page5() {
  wait_for '^page 5 UpdateSuccessful.* quit=[0-9]' 120 || { fail "the update did not reach page 5"; return 1; }
  local x y
  read -r x y <<<"$(centre '^page 5.* quit=[0-9]' quit)"
  [ -n "$y" ] || { fail "page 5 has no FINISH to click"; return 1; }
  click $((x + 8)) "$y"
  wait_end 30
  [ $? = 124 ] && { fail "FINISH did not end the program"; return 1; }
  controller_as_claimed
}
