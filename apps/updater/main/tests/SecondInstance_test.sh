#!/usr/bin/env bash
# A second updater started while one runs shows no window and ends at once,
# with one line that names the running copy and a non-zero status; the
# first runs on. Both on the headless window server, with a lock folder
# of their own (the simulated-controller program's --instance-folder).
#   SecondInstance_test.sh PROGRAM
set -uo pipefail
program=$1
dir=$(mktemp -d)
first_pid=""
cleanup() {
  [ -n "$first_pid" ] && kill "$first_pid" 2>/dev/null && wait "$first_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
export QZ_DISPLAY=headless

"$program" --report-pages --instance-folder="$dir" >"$dir/first.out" 2>"$dir/first.err" &
first_pid=$!
for _ in $(seq 1 200); do
  grep -q '^page ' "$dir/first.out" && break
  sleep 0.05
done
if ! grep -q '^page 2 UpdateAvailable' "$dir/first.out"; then
  echo "FAIL: the first instance did not show page 2"; cat "$dir/first.out" "$dir/first.err"; exit 1
fi

timeout 20 "$program" --report-pages --instance-folder="$dir" >"$dir/second.out" 2>"$dir/second.err"
status=$?
if [ "$status" = 124 ]; then echo "FAIL: the second instance kept running"; exit 1; fi
if grep -q '^page ' "$dir/second.out"; then
  echo "FAIL: the second instance showed a page:"; cat "$dir/second.out"; exit 1
fi
if [ "$status" = 0 ]; then echo "FAIL: the second instance ended with status 0"; exit 1; fi
if [ "$(grep -c "already running as process $first_pid" "$dir/second.err")" != 1 ]; then
  echo "FAIL: the second instance did not say once which copy runs:"; cat "$dir/second.err"; exit 1
fi
if ! kill -0 "$first_pid" 2>/dev/null; then echo "FAIL: the first instance ended"; exit 1; fi

# With the first one gone, a new start runs again.
kill "$first_pid"; wait "$first_pid" 2>/dev/null; first_pid=""
"$program" --report-pages --instance-folder="$dir" >"$dir/third.out" 2>/dev/null &
first_pid=$!
for _ in $(seq 1 200); do
  grep -q '^page ' "$dir/third.out" && break
  sleep 0.05
done
if ! grep -q '^page 2 UpdateAvailable' "$dir/third.out"; then echo "FAIL: no start after the first ended"; exit 1; fi
echo "PASS: second instance refused (exit $status), first kept running"
