#!/usr/bin/env bash
# exit() called by a library of the process while the program runs, under an
# Xvfb of its own: a library preloaded into the program (ExitCall_test_preload)
# calls exit(3) on the main thread, from the run loop's wait, once the program
# gets SIGUSR2. The exit handlers then tear down a program whose window is up:
#   page2   on page 2, the window idle
#   page3   on page 3, while the update runs: the worker is waited for, so
#           the transcript holds the main image's closing (empty) block
#   worker  on page 3, but exit(3) is called on the worker, at its next wait
#           of the download: the teardown runs there, with the main thread
#           held, and never waits for the worker itself
# The process must end with the status exit() gave and no sanitizer report:
# no static's destruction may use another that is already gone.
#   ExitCall_test.sh PROGRAM PRELOAD-LIBRARY [CASE...]
set -uo pipefail
program=$1 preload=$2
shift 2
cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(page2 page3 worker)
command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is not installed"; exit 1; }
command -v xdotool >/dev/null || { echo "FAIL: xdotool is not installed (scripts/setup.sh)"; exit 1; }
[ -f "$preload" ] || { echo "FAIL: no preload library $preload"; exit 1; }
work=$(mktemp -d)
# shellcheck source=XvfbProgram.sh
. "$(dirname "$0")/XvfbProgram.sh"
trap cleanup EXIT

# A program built with a sanitizer needs its runtime first among the
# preloaded libraries.
runtime=$(ldd "$program" 2>/dev/null | awk '/lib[at]san\.so/ { print $3; exit }')
preloads=${runtime:+$runtime:}$preload

# The program with the library preloaded, up to page 2.
start_preloaded() {
  QZ_EXIT_CALL_ON=$on LD_PRELOAD=$preloads "$program" "$lock" --report-pages --time-scale=10 "$@" >"$dir/out" 2>"$dir/err" &
  pid=$!
  wait_for '^page 2 UpdateAvailable.* action=[0-9]' 60 || { fail "no page 2"; return 1; }
}

for case in "${cases[@]}"; do
  begin_case || continue
  on=main
  [ "$case" = worker ] && on=worker
  if [ "$case" = page3 ]; then start_preloaded --transcript; else start_preloaded; fi || { end_case; continue; }
  if [ "$case" != page2 ]; then
    press_update
    wait_for '^page 3 ' 60 || { fail "the update did not start"; end_case; continue; }
  fi
  kill -USR2 "$pid"
  wait_end 120
  status=$?
  case $status in
  3) ;;
  124) fail "exit() did not end the program" ;;
  *) fail "the program ended with status $status, not exit()'s 3" ;;
  esac
  if [ "$case" = worker ] && ! grep -q '^exit call: exit(3) on the worker$' "$dir/err"; then
    fail "exit() was not called on the worker"
  fi
  if [ "$case" = page3 ] && ! grep -q '^transcript .* type 21 request 01 .* length 0$' "$dir/err"; then
    fail "the update was cut off: no closing block of the download"
  fi
  end_case
done
[ "$failures" = 0 ] && echo "PASS: ${cases[*]}"
[ "$failures" = 0 ]
