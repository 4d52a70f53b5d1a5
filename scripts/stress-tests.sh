#!/usr/bin/env bash
# Runs the tests of a built test configuration again and again while a
# parallel build of the project loads every core, and reports each test that
# failed with the number of its failures. A test whose verdict depends on how
# fast the machine runs it shows up here.
#
#   scripts/stress-tests.sh [options]
#     --build DIR        the built test configuration (default build/test)
#     --passes N         whole passes of its CTest suite (default 5)
#     --repeat N PROG[:FILTER]
#                        instead of whole passes: runs the test program PROG
#                        of DIR N times (--gtest_repeat) with the gtest filter
#                        FILTER; may be given more than once
#     --jobs N           parallel tests of a whole pass (default 4)
#     --load-dir DIR     the folder of the load build (default build/stress-load)
#     --no-load          no load build (the load of others only)
#
# The load build compiles the project in its own folder without the compiler
# cache (CCACHE_DISABLE=1) with -j$(nproc), cleans it and starts again when it
# finishes, for as long as the tests run; it is stopped when the script ends.
# Exit status: 0 when no test failed.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD=build/test
PASSES=5
JOBS=4
LOAD_DIR=build/stress-load
LOAD=1
REPEAT=0
PROGRAMS=()

usage() { sed -n '6,16p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --passes) PASSES=$2; shift 2 ;;
    --repeat) REPEAT=$2; PROGRAMS+=("$3"); shift 3 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --load-dir) LOAD_DIR=$2; shift 2 ;;
    --no-load) LOAD=0; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "stress-tests: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
for n in "$PASSES" "$REPEAT" "$JOBS"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "stress-tests: not a count: $n" >&2; exit 2; }
done
[ -f "$BUILD/CTestTestfile.cmake" ] || { echo "stress-tests: $BUILD is no built test configuration" >&2; exit 2; }
BUILD=$(cd "$BUILD" && pwd)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

LOGS=$(mktemp -d /tmp/stress-tests.XXXXXX)
FAILS=$LOGS/failures # one line per failure: the test's name
: >"$FAILS"
LOAD_PID=

stop_load() {
  if [ -n "$LOAD_PID" ]; then
    kill -TERM -- "-$LOAD_PID" 2>/dev/null
    wait "$LOAD_PID" 2>/dev/null
    LOAD_PID=
  fi
}
# The tests run in the background in a session of their own and are waited
# for, so that a signal reaches the script at once: it stops them (all of
# their processes), then the load.
CHILD=
stop_tests() { [ -n "$CHILD" ] && kill -TERM -- "-$CHILD" 2>/dev/null; }
trap stop_load EXIT
trap 'stop_tests; exit 130' INT TERM
run() {
  setsid "$@" &
  CHILD=$!
  wait "$CHILD"
  local rc=$?
  CHILD=
  return $rc
}

start_load() {
  [ "$LOAD" = 1 ] || return 0
  local cores
  cores=$(nproc)
  echo "stress-tests: load build in $LOAD_DIR (-j$cores, no compiler cache), log $LOGS/load.log"
  # Its own session, so that the whole build can be stopped as one group.
  setsid bash -c '
    export CCACHE_DISABLE=1
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DQZ_SANITIZE=ON -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=ON -DQZ_WERROR=ON >/dev/null || exit 1
    while true; do
      ninja -C "$1" -j "$2" >/dev/null
      ninja -C "$1" -t clean >/dev/null
    done' load "$LOAD_DIR" "$cores" >"$LOGS/load.log" 2>&1 &
  LOAD_PID=$!
  # Let the compilers start before the first test.
  for _ in $(seq 60); do
    pgrep -s "$LOAD_PID" -x cc1plus >/dev/null && break
    kill -0 "$LOAD_PID" 2>/dev/null || { echo "stress-tests: the load build did not start (see $LOGS/load.log)" >&2; exit 2; }
    sleep 1
  done
}

# Whole passes of the CTest suite.
run_passes() {
  local clean=0 streak=0 best=0
  for p in $(seq "$PASSES"); do
    local log=$LOGS/pass$p.log
    run ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 300 >"$log" 2>&1
    local rc=$?
    local f
    # The summary's list: "  12 - Suite.Name (Failed)".
    f=$(sed -n '/^The following tests FAILED:/,$p' "$log" | sed -nE 's/^[[:space:]]*[0-9]+ - (.+) \([^)]*\)$/\1/p')
    if [ "$rc" -eq 0 ]; then
      clean=$((clean + 1)); streak=$((streak + 1))
      echo "pass $p: no failure ($(grep -o 'Total Test time (real) = .*' "$log"))"
    else
      streak=0
      [ -n "$f" ] || f="ctest (exit $rc, see $log)"
      echo "$f" | tee -a "$FAILS" | sed "s/^/pass $p: failed: /"
    fi
    [ $streak -gt $best ] && best=$streak
  done
  echo "whole passes: $PASSES, without failure: $clean, longest run without failure: $best"
}

# One test program, N iterations in one process (--gtest_repeat); a crash
# ends the process, and the iterations left run in the next one.
run_repeats() {
  local entry=$1 prog=${1%%:*} filter='*'
  [[ "$entry" == *:* ]] && filter=${entry#*:}
  local bin
  bin=$(find "$BUILD" -type f -name "$prog" -perm -u+x -print -quit)
  [ -n "$bin" ] || { echo "stress-tests: no test program $prog in $BUILD" >&2; echo "$prog (missing)" >>"$FAILS"; return; }
  local left=$REPEAT run=0 failures=0
  while [ "$left" -gt 0 ]; do
    run=$((run + 1))
    local log=$LOGS/$prog.$run.log
    (cd "$BUILD" && exec setsid "$bin" --gtest_repeat="$left" --gtest_filter="$filter") >"$log" 2>&1 &
    CHILD=$!
    wait "$CHILD"
    local rc=$?
    CHILD=
    local f done
    # A failure as it happens carries its time; the summaries do not.
    f=$(sed -nE 's/^\[  FAILED  \] ([^ ]+) \([0-9]+ ms\)$/\1/p' "$log")
    if [ -n "$f" ]; then
      echo "$f" | sed "s|^|$prog: |" >>"$FAILS"
      failures=$((failures + $(echo "$f" | wc -l)))
    fi
    done=$(grep -cE '^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran' "$log")
    if [ "$rc" -ne 0 ] && { [ "$done" -lt "$left" ] || [ -z "$f" ]; }; then
      # A crash, a hang's time-out or a sanitizer report.
      echo "$prog: ended with exit $rc in iteration $((REPEAT - left + done + 1)), see $log"
      echo "$prog: exit $rc" >>"$FAILS"
      failures=$((failures + 1))
      [ "$done" -lt "$left" ] && done=$((done + 1))
    fi
    [ "$done" -gt 0 ] || { echo "$prog: ran no iteration, see $log"; echo "$prog: no iteration" >>"$FAILS"; break; }
    left=$((left - done))
  done
  echo "$prog --gtest_filter='$filter': $REPEAT iterations, $failures failures"
}

start_load
if [ ${#PROGRAMS[@]} -gt 0 ]; then
  for entry in "${PROGRAMS[@]}"; do run_repeats "$entry"; done
else
  run_passes
fi
stop_load

echo "logs: $LOGS"
if [ -s "$FAILS" ]; then
  echo "failing tests (count, name):"
  sort "$FAILS" | uniq -c | sort -rn
  exit 1
fi
echo "no test failed"
