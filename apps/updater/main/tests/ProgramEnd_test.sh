#!/usr/bin/env bash
# How the program ends, whatever is open when it is asked to (each case under
# an Xvfb of its own, started here):
#   menu-quit          F10 then Control-Q on page 3: the popup closes, the
#                      question opens over the wizard and Return (No) answers
#                      it; the update reaches page 5, FINISH ends the program
#   menu-lost          F10 on page 3, then the Xvfb killed: the program ends
#                      after the update with the line on how it ended
#   menu-signal        F10 then SIGTERM, on page 2 (ends at once) and on page
#                      3 (ends after the update)
#   question-outlives  Control-Q on page 3, the update ends: the question
#                      closes by itself over page 5; SIGTERM then ends it
#   question-signal    Control-Q on page 3, then SIGTERM: the question closes
#                      unanswered and the program ends after the update
#   tee-sigint         2>&1 | tee, SIGINT to the whole group during the
#                      download: tee ends, the program does not die of SIGPIPE
#   closed-fds         started with stdout and stderr closed: SIGTERM on page 3
#                      ends it after the update
#   yes-lost           Yes on page 3 while the main image is being written,
#                      then the Xvfb killed: the line says the update was
#                      written whole
#   end-signals        Control-Q on page 2, then SIGTERM (SIGINT, SIGHUP,
#                      SIGQUIT) again and again until the process is gone:
#                      whenever one comes during the end, the status stays 0
#   window-destroyed   another client destroys the main window, on page 2 (the
#                      program ends) and on page 3 (it ends after the update),
#                      each time with its line and status 1, as after a lost
#                      display
#   stalled-reader     stderr on a pipe that is full and never read, with the
#                      transcript on: the update still reaches page 5
#   question-on-screen the wizard moved mostly off the screen: the question
#                      still opens within the screen
#   grab-held          another client holds the pointer at F10 and keeps it:
#                      the popup closes by itself, and SIGTERM then quits
#   grab-released      the other client lets the pointer go while the popup
#                      is up: the popup takes it, and a click outside closes it
#                      (QZ_X_CLIENT names the helper client)
#   stalled-ends       stderr on a pipe that is full and never read, during the
#                      update: SIGTERM, the main window destroyed by another
#                      client, the display lost; each ends by itself after
#                      the update, with status 0, 1 and 1
#   stalled-pages      --report-pages with stdout on a pipe that is full and
#                      never read: UPDATE still works, SIGTERM ends the
#                      program after the update, and stderr says how many
#                      lines for stdout were lost
#   question-destroyed-signal
#                      under openbox, Control-Q on page 3, then another client
#                      destroys the question: its run ends as No; SIGTERM and
#                      a click on the wizard then end the program after the
#                      update
#   question-destroyed-page5
#                      the same, then Control-Q asks again (Return: No), and
#                      FINISH on page 5 ends it
#   ping-flood         Control-Q on page 3 at time scale 1, another client
#                      floods the question with _NET_WM_PING, then SIGTERM:
#                      the question closes well before the update's end
# Every run must end by itself with no sanitizer report, and the controller
# model must hold what the last page claims.
#   ProgramEnd_test.sh PROGRAM [CASE...]
set -uo pipefail
program=$1
shift
cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(menu-quit menu-lost menu-signal question-outlives question-signal tee-sigint closed-fds yes-lost
  end-signals window-destroyed stalled-reader question-on-screen grab-held grab-released stalled-ends stalled-pages
  question-destroyed-signal question-destroyed-page5 ping-flood)
command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is not installed"; exit 1; }
command -v xdotool >/dev/null || { echo "FAIL: xdotool is not installed (scripts/setup.sh)"; exit 1; }
work=$(mktemp -d)
# shellcheck source=XvfbProgram.sh
. "$(dirname "$0")/XvfbProgram.sh"
trap cleanup EXIT

# F10 and a wait for the popup (the program's second window).
open_menu() {
  xdotool key F10
  for _ in $(seq 1 200); do
    [ -n "$(other_windows)" ] && return 0
    sleep 0.05
  done
  fail "F10 opened no popup"
  return 1
}
main_window() { xdotool search --pid "$pid" --name 'Brevik Arc Updater' 2>/dev/null | head -n 1; }
ended_after_update() {
  wait_end 120; local status=$?
  [ "$status" = 124 ] && { fail "did not end by itself after the update"; return 1; }
  controller_as_claimed
  return 0
}

# Another client takes the pointer; it holds it until its stdin closes.
grabber="" grab_in=""
hold_pointer() {
  [ -x "${QZ_X_CLIENT:-}" ] || { fail "QZ_X_CLIENT names no program"; return 1; }
  mkfifo "$dir/grab.in"
  "$QZ_X_CLIENT" grab <"$dir/grab.in" >"$dir/grab.out" 2>&1 &
  grabber=$!
  exec {grab_in}>"$dir/grab.in"
  for _ in $(seq 1 200); do grep -q grabbed "$dir/grab.out" && return 0; sleep 0.05; done
  fail "the other client could not take the pointer: $(cat "$dir/grab.out")"
  return 1
}
release_pointer() {
  [ -n "$grab_in" ] && exec {grab_in}>&-
  grab_in=""
  [ -n "$grabber" ] && wait "$grabber" 2>/dev/null
  grabber=""
}

# Openbox on the case's Xvfb, once it has finished its start: it has named
# itself on the root window and run its --startup command, which it runs
# after it has scanned the screen (a window mapped before may be lost).
wm=""
start_openbox() {
  command -v openbox >/dev/null || { fail "openbox is not installed (scripts/setup.sh)"; return 1; }
  rm -f "$dir/openbox-started"
  XDG_CONFIG_HOME=$dir XDG_RUNTIME_DIR=$dir/runtime openbox --sm-disable --startup "touch $dir/openbox-started" \
    >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 1 1200); do
    [ -e "$dir/openbox-started" ] && xprop -root _OPENBOX_PID 2>/dev/null | grep -q "= $wm\$" && return 0
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
  done
  fail "openbox did not finish its start"
  return 1
}
stop_openbox() { [ -n "$wm" ] && { kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; }; wm=""; }
# The quit question's own window (framed by the window manager): its id.
framed_question() {
  for _ in $(seq 1 200); do
    for w in $(xdotool search --pid "$pid" 2>/dev/null); do
      xwininfo -id "$w" 2>/dev/null | grep -q "Width: 440" && xwininfo -id "$w" | grep -q IsViewable &&
        { echo "$w"; return 0; }
    done
    sleep 0.05
  done
  return 1
}
question_gone() {
  for _ in $(seq 1 200); do
    local open=""
    for w in $(xdotool search --pid "$pid" 2>/dev/null); do
      xwininfo -id "$w" 2>/dev/null | grep -q "Width: 440" && xwininfo -id "$w" | grep -q IsViewable && open=1
    done
    [ -z "$open" ] && return 0
    sleep 0.05
  done
  return 1
}
# Under openbox, Control-Q on page 3, and another client destroys the question.
destroy_question() {
  start_openbox || return 1
  start --time-scale=2 || return 1
  press_update
  wait_for '^page 3 Updating' 30 || { fail "no page 3"; return 1; }
  xdotool key ctrl+q
  local q
  q=$(framed_question) || { fail "no quit question"; return 1; }
  "$QZ_X_CLIENT" destroy "$q"
  question_gone || { fail "the destroyed question stayed"; return 1; }
  alive || { fail "the program ended when its question was destroyed"; return 1; }
}

for case in "${cases[@]}"; do
  begin_case || continue
  case $case in
  ping-flood)
    [ -x "${QZ_X_CLIENT:-}" ] || { fail "QZ_X_CLIENT names no program"; end_case; continue; }
    start --time-scale=1 || { end_case; continue; }
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; end_case; continue; }
    xdotool key ctrl+q
    question=$(wait_question) || { fail "no quit question"; end_case; continue; }
    "$QZ_X_CLIENT" ping-flood "$question" >"$dir/flood.out" 2>&1 &
    flooder=$!
    for _ in $(seq 1 200); do grep -q flooding "$dir/flood.out" && break; sleep 0.05; done
    grep -q flooding "$dir/flood.out" || fail "the other client could not flood: $(cat "$dir/flood.out")"
    kill -TERM "$pid"
    # The order, not the time: SIGTERM's line, the question closed, and only
    # then the update's end (a minute away at time scale 1).
    for _ in $(seq 1 1200); do [ -z "$(other_windows)" ] && break; sleep 0.05; done
    [ -n "$(other_windows)" ] && fail "the question stayed open after SIGTERM under the flood"
    grep -q '^page 5' "$dir/out" && fail "under the flood the question closed only after the update had ended"
    wait_err 'the program ends when it is done' 30 || fail "no line after SIGTERM"
    kill "$flooder" 2>/dev/null
    wait "$flooder" 2>/dev/null
    ended_after_update
    ;;
  menu-quit)
    start --time-scale=2 || { end_case; continue; }
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; end_case; continue; }
    open_menu || { end_case; continue; }
    xdotool key ctrl+q
    question=$(wait_question) || { fail "no quit question after F10 and Control-Q"; end_case; continue; }
    # Over the wizard's window, not over the popup or the screen.
    read -r qx qy qw qh <<<"$(geometry "$question")"
    main=$(xdotool search --pid "$pid" --name 'Brevik Arc Updater' | head -n 1)
    read -r mx my mw mh <<<"$(geometry "$main")"
    dx=$(( (qx + qw / 2) - (mx + mw / 2) )); dy=$(( (qy + qh / 2) - (my + mh / 2) ))
    [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] ||
      fail "the question at $qx,$qy ${qw}x$qh is not centred over the wizard at $mx,$my ${mw}x$mh"
    [ -n "$(other_windows | grep -vx "$question")" ] && fail "the popup stayed open under the question"
    xdotool key Return
    finish_on_page5
    ;;
  menu-lost)
    start --time-scale=2 || { end_case; continue; }
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; end_case; continue; }
    open_menu || { end_case; continue; }
    stop_xvfb
    ended_after_update
    grep -q 'the display was lost; the update was written whole' "$dir/err" || fail "no line on how the update ended"
    ;;
  menu-signal)
    start --time-scale=2 || { end_case; continue; }
    open_menu || { end_case; continue; }
    kill -TERM "$pid"
    wait_end 30; status=$?
    [ "$status" = 124 ] && fail "SIGTERM with the popup open on page 2 did not quit"
    controller_as_claimed
    start --time-scale=2 || { end_case; continue; }
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; end_case; continue; }
    open_menu || { end_case; continue; }
    kill -TERM "$pid"
    # The order, not the time: the popup closes while the update still runs
    # (seconds more at time scale 2), not with the program's end.
    other_windows_close && alive && ! grep -q '^page 5' "$dir/out" || fail "the popup stayed open after SIGTERM"
    ended_after_update
    ;;
  question-outlives)
    start --time-scale=2 || { end_case; continue; }
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; end_case; continue; }
    xdotool key ctrl+q
    wait_question >/dev/null || { fail "no quit question"; end_case; continue; }
    wait_for '^page 5 UpdateSuccessful' 120 || { fail "the update did not reach page 5"; end_case; continue; }
    for _ in $(seq 1 100); do [ -z "$(other_windows)" ] && break; sleep 0.05; done
    [ -n "$(other_windows)" ] && fail "the question outlived the update"
    kill -TERM "$pid"
    wait_end 30; status=$?
    [ "$status" = 124 ] && fail "SIGTERM after the update did not quit"
    controller_as_claimed
    ;;
  question-signal)
    start --time-scale=2 || { end_case; continue; }
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; end_case; continue; }
    xdotool key ctrl+q
    wait_question >/dev/null || { fail "no quit question"; end_case; continue; }
    kill -TERM "$pid"
    for _ in $(seq 1 100); do [ -z "$(other_windows)" ] && break; sleep 0.05; done
    [ -n "$(other_windows)" ] && fail "the question stayed open after SIGTERM"
    ended_after_update
    ;;
  tee-sigint)
    # A process group of its own (job control on: without it a background
    # job ignores SIGINT), so that SIGINT goes to the whole pipeline as a
    # terminal's Control-C does; the shell there outlives it and keeps the
    # status.
    set -m
    bash -c 'trap : INT; "$0" "$2" --report-pages --time-scale=2 --transcript 2>&1 | tee "$1/out" >/dev/null
      echo "${PIPESTATUS[0]}" >"$1/status"' "$program" "$dir" "$lock" </dev/null &
    group=$!
    set +m
    for _ in $(seq 1 200); do
      pid=$(pgrep -g "$group" -f -- "--report-pages" | head -n 1)
      [ -n "$pid" ] && break
      sleep 0.05
    done
    pid=""  # not a child of this shell: waited for through the status file
    wait_for '^page 2 UpdateAvailable.* action=[0-9]' 60 || { fail "no page 2"; kill -KILL -- -"$group"; end_case; continue; }
    press_update
    wait_for 'type 21 request 01' 60 || { fail "no download"; kill -KILL -- -"$group"; end_case; continue; }
    kill -INT -- -"$group"
    for _ in $(seq 1 2400); do [ -s "$dir/status" ] && break; sleep 0.05; done
    status=$(cat "$dir/status" 2>/dev/null)
    case $status in
    "") fail "did not end by itself after SIGINT"; kill -KILL -- -"$group" ;;
    141) fail "died of SIGPIPE during the update" ;;
    0) ;;
    *) fail "ended with status $status" ;;
    esac
    wait "$group" 2>/dev/null
    ;;
  closed-fds)
    "$program" "$lock" --report-pages --time-scale=2 >&- 2>&- &
    pid=$!
    main=""
    for _ in $(seq 1 1200); do
      main=$(xdotool search --pid "$pid" --name 'Brevik Arc Updater' 2>/dev/null | head -n 1)
      [ -n "$main" ] && break
      sleep 0.05
    done
    [ -n "$main" ] || { fail "no window"; end_case; continue; }
    sleep 1
    read -r mx my mw mh <<<"$(geometry "$main")"
    # UPDATE: the action button's centre, 557,309 into the window.
    xdotool mousemove $((mx + 557)) $((my + 309)) click 1
    sleep 1
    kill -TERM "$pid"
    sleep 0.3
    alive || fail "SIGTERM during the update ended the program at once"
    wait_end 120
    [ $? = 124 ] && fail "did not end by itself after SIGTERM"
    ;;
  yes-lost)
    # Half of real time: the main image takes some eight seconds.
    start --time-scale=0.5 --transcript || { end_case; continue; }
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; end_case; continue; }
    xdotool key ctrl+q
    question=$(wait_question) || { fail "no quit question"; end_case; continue; }
    # The worker goes on while the question is open: Yes once it writes the
    # main image's first block, with the whole image still ahead of it.
    wait_err 'type 21 request 01' 120 || { fail "no download of the main image"; end_case; continue; }
    read -r qx qy qw qh <<<"$(geometry "$question")"
    # Yes: the rightmost button, 80 wide, 20 from the right and the bottom.
    xdotool mousemove $((qx + qw - 60)) $((qy + qh - 33)) click 1
    for _ in $(seq 1 200); do [ -z "$(other_windows)" ] && break; sleep 0.05; done
    [ -n "$(other_windows)" ] && { fail "Yes did not close the question"; end_case; continue; }
    alive || { fail "the program ended before the display could be lost"; end_case; continue; }
    grep -q 'type 21 request f3' "$dir/err" && fail "the worker had ended before the display was lost"
    stop_xvfb
    ended_after_update
    grep -q 'the display was lost; the update was written whole' "$dir/err" ||
      fail "the line after the lost display does not say the update was written whole"
    ;;
  end-signals)
    for sig in TERM INT HUP QUIT; do
      start --time-scale=2 || break
      xdotool key ctrl+q
      while alive; do kill -"$sig" "$pid" 2>/dev/null; done
      wait_end 30; status=$?
      [ "$status" = 0 ] || fail "SIG$sig again and again from Control-Q on: status $status"
      controller_as_claimed
    done
    ;;
  window-destroyed)
    [ -x "${QZ_X_CLIENT:-}" ] || { fail "QZ_X_CLIENT names no program"; end_case; continue; }
    start --time-scale=2 || { end_case; continue; }
    "$QZ_X_CLIENT" destroy "$(main_window)"
    wait_end 30; status=$?
    [ "$status" = 1 ] || { fail "the window destroyed on page 2: status $status"; [ "$status" = 124 ] && { end_case; continue; }; }
    grep -q 'the main window was destroyed; no update was running' "$dir/err" || fail "no line on page 2"
    controller_as_claimed
    start --time-scale=2 || { end_case; continue; }
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; end_case; continue; }
    "$QZ_X_CLIENT" destroy "$(main_window)"
    wait_end 120; status=$?
    [ "$status" = 1 ] || fail "the window destroyed on page 3: status $status"
    grep -q 'the main window was destroyed; the update was written whole' "$dir/err" || fail "no line on page 3"
    controller_as_claimed
    ;;
  stalled-reader)
    # A pipe with a reader that never reads, filled up by writes that do
    # not wait: every write of the program's to it would wait for good.
    mkfifo "$dir/pipe"
    exec {stalled}<>"$dir/pipe"
    dd if=/dev/zero of="$dir/pipe" bs=4096 count=1024 oflag=nonblock status=none 2>/dev/null
    "$program" "$lock" --report-pages --time-scale=10 --transcript >"$dir/out" 2>"$dir/pipe" &
    pid=$!
    if wait_for '^page 2 UpdateAvailable.* action=[0-9]' 60; then
      press_update
      finish_on_page5
    else
      fail "no page 2"
    fi
    exec {stalled}>&-
    ;;
  question-on-screen)
    start --time-scale=2 || { end_case; continue; }
    main=$(xdotool search --pid "$pid" --name 'Brevik Arc Updater' | head -n 1)
    press_update
    wait_for '^page 3 Updating' 30 || { fail "no page 3"; end_case; continue; }
    xdotool windowmove "$main" 1100 700
    for _ in $(seq 1 1200); do [[ "$(geometry "$main")" == "1100 700 "* ]] && break; sleep 0.05; done
    [[ "$(geometry "$main")" == "1100 700 "* ]] || { fail "the wizard did not move"; end_case; continue; }
    xdotool key ctrl+q
    question=$(wait_question) || { fail "no quit question"; end_case; continue; }
    read -r qx qy qw qh <<<"$(geometry "$question")"
    [ "$qx" -ge 0 ] && [ "$qy" -ge 0 ] && [ $((qx + qw)) -le 1280 ] && [ $((qy + qh)) -le 800 ] ||
      fail "the question at $qx,$qy ${qw}x$qh is not within the 1280x800 screen"
    xdotool key Return
    xdotool windowmove "$main" 100 122 # FINISH within reach again
    finish_on_page5
    ;;
  grab-held|grab-released)
    start --time-scale=1 || { end_case; continue; }
    hold_pointer || { end_case; continue; }
    open_menu || { release_pointer; end_case; continue; }
    if [ "$case" = grab-held ]; then
      for _ in $(seq 1 600); do [ -z "$(other_windows)" ] && break; sleep 0.05; done
      [ -n "$(other_windows)" ] && fail "the popup without the pointer never closed"
      release_pointer
    else
      release_pointer
      sleep 0.5
      xdotool mousemove 1200 780 click 1
      for _ in $(seq 1 200); do [ -z "$(other_windows)" ] && break; sleep 0.05; done
      [ -n "$(other_windows)" ] && fail "a click outside did not close the popup once the pointer was free"
    fi
    kill -TERM "$pid"
    wait_end 30
    [ $? = 124 ] && fail "SIGTERM on page 2 did not quit"
    controller_as_claimed
    ;;
  stalled-ends)
    # A full pipe as in stalled-reader; every line of the program's on
    # the main thread (the signal's, the lost display's, how the update
    # ended) meets it.
    [ -x "${QZ_X_CLIENT:-}" ] || { fail "QZ_X_CLIENT names no program"; end_case; continue; }
    for how in signal destroyed lost; do
      [ -n "$xvfb" ] || start_xvfb || { fail "Xvfb did not start"; break; }
      rm -f "$dir/pipe"
      mkfifo "$dir/pipe"
      exec {stalled}<>"$dir/pipe"
      dd if=/dev/zero of="$dir/pipe" bs=4096 count=1024 oflag=nonblock status=none 2>/dev/null
      "$program" "$lock" --report-pages --time-scale=10 >"$dir/out" 2>"$dir/pipe" &
      pid=$!
      if wait_for '^page 2 UpdateAvailable.* action=[0-9]' 60; then
        press_update
        if wait_for '^page 3 Updating' 30; then
          case $how in
          signal) kill -TERM "$pid"; want=0 ;;
          destroyed) "$QZ_X_CLIENT" destroy "$(main_window)"; want=1 ;;
          lost) stop_xvfb; want=1 ;;
          esac
          wait_end 120; status=$?
          if [ "$status" = 124 ]; then
            fail "$how, stderr stalled: the program did not end by itself"
          else
            [ "$status" = "$want" ] || fail "$how, stderr stalled: status $status, not $want"
            controller_as_claimed
          fi
        else
          fail "$how: no page 3"
        fi
      else
        fail "$how: no page 2"
      fi
      [ -n "$pid" ] && { kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""; }
      exec {stalled}>&-
    done
    ;;
  stalled-pages)
    mkfifo "$dir/pipe"
    exec {stalled}<>"$dir/pipe"
    dd if=/dev/zero of="$dir/pipe" bs=4096 count=1024 oflag=nonblock status=none 2>/dev/null
    "$program" "$lock" --report-pages --time-scale=10 --transcript >"$dir/pipe" 2>"$dir/err" &
    pid=$!
    main=""
    for _ in $(seq 1 1200); do
      main=$(main_window)
      [ -n "$main" ] && xwininfo -id "$main" 2>/dev/null | grep -q IsViewable && break
      main=""
      alive || break
      sleep 0.05
    done
    if [ -n "$main" ]; then
      # UPDATE: the action button's centre, 557,309 into the window; pressed
      # until the controller is sent into update mode (a press before the
      # window takes input is lost; one during the update lands on nothing).
      read -r mx my _ <<<"$(geometry "$main")"
      for _ in $(seq 1 60); do
        grep -q 'type 21 request f2' "$dir/err" && break
        alive || break
        xdotool mousemove $((mx + 557)) $((my + 309)) click 1
        wait_err 'type 21 request f2' 1
      done
      if grep -q 'type 21 request f2' "$dir/err"; then
        kill -TERM "$pid"
        wait_end 120; status=$?
        [ "$status" = 124 ] && fail "stdout stalled: SIGTERM during the update did not end the program"
        [ "$status" = 0 ] || [ "$status" = 124 ] || fail "stdout stalled: status $status"
        grep -q 'lines for stdout were lost' "$dir/err" || fail "stderr does not say how many lines for stdout were lost"
      else
        fail "stdout stalled: UPDATE did nothing"
      fi
    else
      fail "stdout stalled: no window"
    fi
    exec {stalled}>&-
    ;;
  question-destroyed-signal)
    [ -x "${QZ_X_CLIENT:-}" ] || { fail "QZ_X_CLIENT names no program"; end_case; continue; }
    destroy_question || { stop_openbox; end_case; continue; }
    kill -TERM "$pid"
    wait_err 'the program ends when it is done' 30 || fail "no line after SIGTERM"
    main=$(main_window)
    read -r mx my mw mh <<<"$(geometry "$main")"
    xdotool mousemove $((mx + mw / 2)) $((my + mh / 2)) click 1
    ended_after_update
    stop_openbox
    ;;
  question-destroyed-page5)
    [ -x "${QZ_X_CLIENT:-}" ] || { fail "QZ_X_CLIENT names no program"; end_case; continue; }
    destroy_question || { stop_openbox; end_case; continue; }
    # The run has ended: Control-Q asks again, and No goes on.
    xdotool key ctrl+q
    framed_question >/dev/null || fail "Control-Q after the destroyed question asked nothing"
    xdotool key Return
    question_gone || fail "Return left the second question open"
    finish_on_page5
    stop_openbox
    ;;
  esac
  release_pointer
  end_case
done
[ "$failures" = 0 ] && echo "PASS: ${cases[*]}"
[ "$failures" = 0 ]
