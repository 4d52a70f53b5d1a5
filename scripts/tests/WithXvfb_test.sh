#!/usr/bin/env bash
# scripts/with-xvfb.sh: the display it gives is its own Xvfb's, on a number
# no other server holds, and the server ends with the command. Cases:
#   held     the number a server picking for itself (-displayfd) would take
#            has a lock file of a running process (a server whose sockets
#            this network namespace does not show): another number is
#            given, that lock file stays, and the given number's lock file
#            names the script's running Xvfb
#   status   the command's exit status is the script's, and its Xvfb has
#            ended when the script returns
set -uo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/with-xvfb.sh"
command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is not installed"; exit 1; }

failures=0
case=""
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }
held=""
trap '[ -n "$held" ] && rm -f "/tmp/.X$held-lock"' EXIT

# What the command reports: its display, the pid in that display's lock
# file and that process's name.
# shellcheck disable=SC2016 # expanded by the command's shell
report='n=${DISPLAY#:}; p=$(tr -d " " <"/tmp/.X$n-lock" 2>/dev/null); printf "%s %s %s\n" "$n" "$p" "$(cat "/proc/$p/comm" 2>/dev/null)"'

case=held
# The lowest number that no server listens on here and that no lock or
# socket file claims; its lock file is taken for this test's own process.
for n in $(seq 0 1000); do
  grep -q " @/tmp/.X11-unix/X$n\$" /proc/net/unix && continue
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  if (set -C; printf '%10d\n' $$ >"/tmp/.X$n-lock") 2>/dev/null; then
    held=$n
    break
  fi
done
if [ -z "$held" ]; then
  fail "no free display number to hold"
else
  out=$("$script" sh -c "$report")
  status=$?
  read -r given pid name <<<"$out"
  [ "$status" = 0 ] || fail "status $status"
  [ -n "${given:-}" ] || fail "no display given"
  [ "${given:-}" != "$held" ] || fail "display :$held given, which this test holds"
  [ "$(tr -d ' ' <"/tmp/.X$held-lock" 2>/dev/null)" = "$$" ] || fail "the held lock file of :$held was changed"
  # The given number's lock file named the script's Xvfb while the command ran.
  [ -n "${pid:-}" ] || fail "display :${given:-?} had no lock file"
  [ "${name:-}" = Xvfb ] || fail "the lock file of :${given:-?} names ${pid:-no process} (${name:-gone}), not an Xvfb"
fi

case=status
out=$("$script" sh -c "$report; exit 3")
status=$?
read -r given pid name <<<"$out"
[ "$status" = 3 ] || fail "status $status, not the command's 3"
if [ "${name:-}" = Xvfb ]; then
  ! kill -0 "$pid" 2>/dev/null || fail "Xvfb $pid still runs"
else
  fail "the lock file of :${given:-?} names no Xvfb"
fi

[ "$failures" = 0 ] && echo "with-xvfb: all cases passed"
exit $((failures > 0))
