#!/usr/bin/env bash
# Time scales: the simulated-controller program takes only a plain decimal
# number in range, from its option or QZ_TIME_SCALE, and refuses anything
# else with one line and status 2; the shipped program ignores the variable
# with one line and runs on.
#   TimeScale_test.sh SIM_PROGRAM SHIPPED_PROGRAM
set -uo pipefail
sim=$1
shipped=$2
dir=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$dir QZ_DISPLAY=headless
fail=0

for bad in 20abc 0x10 1e30 inf nan -4 0 "" " 4" 99999; do
  for how in option variable; do
    if [ "$how" = option ]; then
      env -u QZ_TIME_SCALE timeout 20 "$sim" --controller=none "--time-scale=$bad" >"$dir/out" 2>"$dir/err"
    else
      QZ_TIME_SCALE=$bad timeout 20 "$sim" --controller=none >"$dir/out" 2>"$dir/err"
    fi
    status=$?
    lines=$(wc -l <"$dir/err")
    if [ "$status" != 2 ] || [ "$lines" != 1 ] || ! grep -q "decimal number" "$dir/err"; then
      echo "FAIL: $how \"$bad\": status $status, $lines lines on stderr:"; cat "$dir/err"; fail=1
    fi
  done
done

# The shipped program: one line, then it runs in real time (here on the empty
# simulated bus, ended by SIGTERM as the Quit command would end it). Its
# single-instance lock follows the user alone: run as root (as in CI), it
# runs in a mount namespace of its own where /run and the home are empty
# folders of the test's, so that it meets no other updater of the user's.
# Either way the program takes the place of the background job's process
# (exec, and unshare without --fork execs too), so that $! is the program's
# own pid and the kill below reaches it.
isolated() { exec "$@"; }
if [ "$(id -u)" = 0 ]; then
  home=$(getent passwd 0 | cut -d: -f6)
  mkdir -p "$dir/run" "$dir/home"
  isolated() {
    exec unshare --mount sh -c 'mount --make-rprivate / && mount --bind "$1" /run && mount --bind "$2" "$3" &&
      shift 3 && exec "$@"' sh "$dir/run" "$dir/home" "$home" "$@"
  }
fi
QZ_TIME_SCALE=inf QZ_USB_HOST=sim isolated "$shipped" >"$dir/out" 2>"$dir/err" &
pid=$!
for _ in $(seq 1 100); do
  grep -q "QZ_TIME_SCALE is ignored" "$dir/err" && break
  sleep 0.05
done
sleep 0.5
if ! kill -0 "$pid" 2>/dev/null; then echo "FAIL: the shipped program ended:"; cat "$dir/err"; fail=1; fi
if [ "$(grep -c "QZ_TIME_SCALE is ignored" "$dir/err")" != 1 ]; then
  echo "FAIL: the shipped program did not say once that it ignores QZ_TIME_SCALE:"; cat "$dir/err"; fail=1
fi
if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != "$(readlink -f "$shipped")" ]; then
  echo "FAIL: the background job is not the shipped program itself"; fail=1
fi
kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""

[ "$fail" = 0 ] && echo "PASS: time scales"
exit "$fail"
