#!/usr/bin/env bash
# Random input at random moments of an update, at a fast time scale: clicks
# (on the buttons and anywhere in the window), F10, Escape, Return,
# Control-Q, close requests and termination signals. After them the program
# is asked to end with SIGTERM (a signal never asks); it must then end by
# itself, with no sanitizer report, and leave the controller model as its
# last page claims (both images whole, or nothing written).
#   RandomInput_test.sh PROGRAM
# QZ_RANDOM_SEED repeats a run's choices (the seed is printed first);
# QZ_RANDOM_RUNS sets the number of runs (24); QZ_X_CLIENT names the helper
# client that sends the close requests.
set -uo pipefail
program=$1
command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is not installed"; exit 1; }
command -v xdotool >/dev/null || { echo "FAIL: xdotool is not installed (scripts/setup.sh)"; exit 1; }
[ -x "${QZ_X_CLIENT:-}" ] || { echo "FAIL: QZ_X_CLIENT names no program"; exit 1; }
seed=${QZ_RANDOM_SEED:-$(( $(date +%s) % 1000000 ))}
runs=${QZ_RANDOM_RUNS:-24}
echo "seed $seed (QZ_RANDOM_SEED=$seed repeats it), $runs runs"
RANDOM=$seed
work=$(mktemp -d)
# shellcheck source=XvfbProgram.sh
. "$(dirname "$0")/XvfbProgram.sh"
trap cleanup EXIT

press() { [ $# = 2 ] && xdotool mousemove "$1" "$2" click 1; }
# One action, chosen at random; its name goes to the run's log.
act() {
  local main r=$((RANDOM % 100)) x y
  main=$(xdotool search --pid "$pid" --name 'Brevik Arc Updater' 2>/dev/null | head -n 1)
  if [ "$r" -lt 22 ]; then
    # Where UPDATE is on page 2, whatever the page now.
    echo "UPDATE"; press $(centre '^page 2.* action=[0-9]' action)
  elif [ "$r" -lt 30 ]; then
    echo "QUIT/FINISH"; press $(centre '^page .* quit=[0-9]' quit)
  elif [ "$r" -lt 40 ]; then
    x=$((100 + RANDOM % 627)) y=$((122 + RANDOM % 335))
    echo "click $x,$y"; xdotool mousemove "$x" "$y" click 1
  elif [ "$r" -lt 45 ]; then
    x=$((RANDOM % 1280)) y=$((RANDOM % 800))
    echo "click $x,$y"; xdotool mousemove "$x" "$y" click 1
  elif [ "$r" -lt 55 ]; then echo "F10"; xdotool key F10
  elif [ "$r" -lt 63 ]; then echo "Escape"; xdotool key Escape
  elif [ "$r" -lt 71 ]; then echo "Return"; xdotool key Return
  elif [ "$r" -lt 81 ]; then echo "Control-Q"; xdotool key ctrl+q
  elif [ "$r" -lt 88 ]; then
    echo "close request"; [ -n "$main" ] && "$QZ_X_CLIENT" close "$main"
  else
    local signals=(TERM INT HUP)
    local s=${signals[$((RANDOM % 3))]}
    echo "SIG$s"; kill -"$s" "$pid" 2>/dev/null
  fi
}

for run in $(seq 1 "$runs"); do
  case=run$run
  begin_case || continue
  start || { end_case; continue; }
  : >"$dir/actions"
  # Most runs start an update, so that most of the input comes during one.
  [ $((RANDOM % 4)) != 0 ] && { echo "UPDATE" >>"$dir/actions"; press $(centre '^page 2.* action=[0-9]' action); }
  for _ in $(seq 1 $((3 + RANDOM % 8))); do
    alive || break
    sleep "0.$((RANDOM % 8))"
    alive || break
    act >>"$dir/actions" 2>&1
  done
  if alive; then
    echo "SIGTERM (the end)" >>"$dir/actions"
    kill -TERM "$pid" 2>/dev/null
  fi
  wait_end 120; status=$?
  if [ "$status" = 124 ]; then
    fail "did not end by itself once asked; actions: $(tr '\n' ' ' <"$dir/actions")"
  elif [ "$status" != 0 ]; then
    # Every termination signal is taken until the process has exited, also
    # one that comes during its own end: any other status is a fault.
    fail "ended with status $status; actions: $(tr '\n' ' ' <"$dir/actions")"
  else
    controller_as_claimed || echo "  status $status, actions: $(tr '\n' ' ' <"$dir/actions")"
  fi
  echo "run $run: last page $(grep '^page ' "$dir/out" | tail -n 1 | cut -d' ' -f2), $(tr '\n' ' ' <"$dir/actions")"
  end_case
done
[ "$failures" = 0 ] && echo "PASS: $runs runs, seed $seed"
[ "$failures" = 0 ]
