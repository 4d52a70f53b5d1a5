#!/usr/bin/env bash
# The standard streams of the program, on the headless window server:
#   shared pipes     the pipe the program's stdout or stderr is on is left
#                    as the shell made it: a command after it in the same
#                    pipeline writes all of its 2,000,000 bytes
#   closed 0, 1, 2   each closed at start: the running program has it on
#                    /dev/null (not on a descriptor of its own that took
#                    the number), and SIGTERM ends it with status 0
#   StandardStreams_test.sh PROGRAM
set -uo pipefail
program=$1
dir=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
export QZ_DISPLAY=headless
fail=0
mkdir -m 0700 "$dir/runtime"

# Waits until a writer of the pipe on its stdin is held in write(2): the
# pipe is full (the writer's wait channel, or its system call: 1, write).
wait_pipe_full() {
  local pipe p
  pipe=$(readlink /proc/self/fd/0)
  for _ in $(seq 1 1200); do
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/fd/1" 2>/dev/null)" = "$pipe" ] || continue
      grep -q pipe_write "$p/wchan" 2>/dev/null && return 0
      [ "$(cut -d' ' -f1 "$p/syscall" 2>/dev/null)" = 1 ] && return 0
    done
    sleep 0.05
  done
  echo "FAIL: the pipe never filled" >&2
  return 1
}
# The reader starts once the pipe is full, so that head finds it full and
# would fail with EAGAIN on a description made non-blocking.
usage=$("$program" --help | wc -c)
got=$({ "$program" --help; head -c 2000000 /dev/zero; } | { wait_pipe_full; wc -c; })
[ "$got" = $((usage + 2000000)) ] || { echo "FAIL: stdout's pipe: the reader got $got of $((usage + 2000000)) bytes"; fail=1; }
got=$({ "$program" --help 2>&1 >/dev/null; head -c 2000000 /dev/zero; } | { wait_pipe_full; wc -c; })
[ "$got" = 2000000 ] || { echo "FAIL: stderr's pipe: the reader got $got of 2000000 bytes"; fail=1; }

for fd in 0 1 2; do
  args=(--instance-folder="$dir/runtime" --report-pages)
  case $fd in
  0) "$program" "${args[@]}" <&- >"$dir/out" 2>"$dir/err" & ;;
  1) "$program" "${args[@]}" >&- 2>"$dir/err" & ;;
  2) "$program" "${args[@]}" >"$dir/out" 2>&- & ;;
  esac
  pid=$!
  # Running once it takes SIGTERM itself (its application object is made,
  # the main run loop's wake-up descriptor long before).
  for _ in $(seq 1 1200); do
    caught=$(sed -n 's/^SigCgt:\s*//p' "/proc/$pid/status" 2>/dev/null)
    [ -n "$caught" ] && (( (16#$caught >> 14) & 1 )) && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  target=$(readlink "/proc/$pid/fd/$fd")
  [ "$target" = /dev/null ] || { echo "FAIL: started with descriptor $fd closed, the program has it on ${target:-nothing}"; fail=1; }
  kill -TERM "$pid" 2>/dev/null
  status=124
  for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; status=$?; break; }
    sleep 0.05
  done
  [ "$status" = 0 ] || { echo "FAIL: descriptor $fd closed: SIGTERM ended the program with status $status"; cat "$dir/err" 2>/dev/null; fail=1; }
  [ "$status" = 124 ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  pid=""
done

[ "$fail" = 0 ] && echo "PASS: standard streams"
exit "$fail"
