#!/usr/bin/env bash
# Runs a command under its own Xvfb on a free display. Fails when Xvfb cannot
# start, unless QZ_SKIP_X_TESTS=1 (a developer's machine without Xvfb): then
# it exits with 77, which the test runner reports as skipped.
# QZ_XVFB_SCREEN sets the screen (WIDTHxHEIGHTxDEPTH, 1280x800x24 unless
# given); QZ_XVFB_ARGS adds options of the server's own (for example
# "-extension MIT-SHM", a server without it).
#
# The display number is chosen here, not by Xvfb's -displayfd: that one
# neither honours nor takes the lock file (/tmp/.X<n>-lock) and binds over
# the socket file of a server whose abstract socket it cannot see (another
# network namespace, a server started with -nolisten local), so it may take
# a number another server holds. A number is tried only when no lock file,
# socket file or abstract socket has it; Xvfb started on it takes its lock
# file (and fails if another server took it meanwhile: the next one is
# tried). Ready is Xvfb's SIGUSR1 to its parent (it sends one when started
# with the signal ignored).
set -uo pipefail

skip_or_fail() {
  echo "with-xvfb: $1" >&2
  if [ "${QZ_SKIP_X_TESTS:-0}" = "1" ]; then exit 77; fi
  exit 1
}

command -v Xvfb >/dev/null 2>&1 || skip_or_fail "Xvfb is not installed"

log=$(mktemp)
xvfb=""
trap '[ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }; rm -f "$log"' EXIT

taken() {
  [ -e "/tmp/.X$1-lock" ] || [ -e "/tmp/.X11-unix/X$1" ] ||
    grep -q " @/tmp/.X11-unix/X$1\$" /proc/net/unix 2>/dev/null
}

# A handler, not an ignored signal: the command gets the usual disposition.
ready=0
trap 'ready=1' USR1
display=""
for n in $(seq 1 1000); do
  taken "$n" && continue
  ready=0
  # -noreset: the server keeps running when its last client leaves, so that a
  # test program whose clients all come and go between two tests finds it there.
  # shellcheck disable=SC2086 # the options are words of their own
  (
    trap '' USR1
    exec Xvfb ":$n" -screen 0 "${QZ_XVFB_SCREEN:-1280x800x24}" ${QZ_XVFB_ARGS:-} -nolisten tcp -noreset >/dev/null 2>"$log"
  ) &
  xvfb=$!
  # Until the server is ready or has ended; 10 s only a hang reaches.
  for _ in $(seq 1 1000); do
    [ "$ready" = 1 ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.01
  done
  if [ "$ready" = 1 ]; then
    display=$n
    break
  fi
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=""
  # Another server took the number meanwhile: the next one.
  grep -q "already active\|Cannot establish any listening sockets" "$log" || break
done
[ -n "$display" ] || skip_or_fail "Xvfb did not start: $(tail -n 3 "$log" 2>/dev/null)"

DISPLAY=":$display" "$@"
