#!/usr/bin/env bash
# A second updater started while one runs shows no window and ends at once,
# with one line that names the running copy and a non-zero status; the
# first runs on. Both on the headless window server, with a lock folder
# of their own (the simulated-controller program's --instance-folder).
# Then as a real user in the user's own places: on a Debian home, and on a
# home the user cannot write (the runtime folder's lock alone, or a refusal).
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
kill "$first_pid"; wait "$first_pid" 2>/dev/null; first_pid=""

# The same as a real unprivileged user in the user's own places (no
# --instance-folder): a Debian home (umask 002, ~/.local and ~/.local/state
# 0775 of the user's private group) and no runtime folder, as cron, su and
# sudo -u give. The password and group databases and /run are the case's,
# in a mount namespace of its own (this needs root, as in CI).
user=$dir/user uid=64123
mkdir -p "$user/home/.local/state" "$user/run/user"
printf 'root:x:0:0:root:/root:/bin/sh\nqzlock:x:%d:%d::%s:/bin/sh\n' $uid $uid "$user/home" >"$user/passwd"
printf 'root:x:0:\nqzlock:x:%d:\n' $uid >"$user/group"
chown -R $uid:$uid "$user/home"
chmod 0755 "$dir" "$user" "$user/home"
chmod 0775 "$user/home/.local" "$user/home/.local/state"
# shellcheck disable=SC2016 # expanded by the namespace's shell
unshare --mount --propagation private bash -c '
  set -u
  program=$1 user=$2 uid=$3
  mount --bind "$user/passwd" /etc/passwd && mount --bind "$user/group" /etc/group &&
    mount --bind "$user/run" /run || { echo "FAIL: no mount namespace of the case'"'"'s (root only)"; exit 1; }
  # One process from here to the program (each step execs the next).
  as_user=(env -u XDG_RUNTIME_DIR HOME="$user/home" setpriv --reuid=$uid --regid=$uid --clear-groups
    bash -c "umask 002; exec \"\$@\"" as-user)
  "${as_user[@]}" "$program" --report-pages >"$user/first.out" 2>"$user/first.err" &
  first=$!
  trap "kill $first 2>/dev/null; wait $first 2>/dev/null" EXIT
  for _ in $(seq 1 200); do
    grep -q "^page " "$user/first.out" && break
    kill -0 $first 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -q "^page 2 UpdateAvailable" "$user/first.out"; then
    echo "FAIL: the user'"'"'s first start did not show page 2:"; cat "$user/first.err"; exit 1
  fi
  "${as_user[@]}" timeout 20 "$program" --report-pages >"$user/second.out" 2>"$user/second.err"
  status=$?
  if [ "$status" = 0 ] || [ "$status" = 124 ] || grep -q "^page " "$user/second.out" ||
    ! grep -q "already running as process $first" "$user/second.err"; then
    echo "FAIL: the user'"'"'s second start was not refused (status $status):"; cat "$user/second.err"; exit 1
  fi
  [ -d "$user/home/.local/state/qz-instance" ] || { echo "FAIL: no lock folder in the home"; exit 1; }
  kill -0 $first 2>/dev/null || { echo "FAIL: the user'"'"'s first start ended"; exit 1; }
' user-case "$program" "$user" "$uid" || exit 1

# A home the user cannot write (root's, 0755, as managed and kiosk systems
# have it): with the user's runtime folder (0700) the program runs guarded
# by that folder's lock alone and says so in one line, and a second start
# there is refused; without one it is refused with the reason.
kiosk=$dir/kiosk
mkdir -p "$kiosk/home" "$kiosk/run/user"
printf 'root:x:0:0:root:/root:/bin/sh\nqzlock:x:%d:%d::%s:/bin/sh\n' $uid $uid "$kiosk/home" >"$kiosk/passwd"
printf 'root:x:0:\nqzlock:x:%d:\n' $uid >"$kiosk/group"
chown root:root "$kiosk/home"
chmod 0755 "$kiosk" "$kiosk/home"
# shellcheck disable=SC2016 # expanded by the namespace's shell
unshare --mount --propagation private bash -c '
  set -u
  program=$1 kiosk=$2 uid=$3
  mount --bind "$kiosk/passwd" /etc/passwd && mount --bind "$kiosk/group" /etc/group &&
    mount --bind "$kiosk/run" /run || { echo "FAIL: no mount namespace of the case'"'"'s (root only)"; exit 1; }
  as_user=(env HOME="$kiosk/home" XDG_RUNTIME_DIR=/run/user/$uid setpriv --reuid=$uid --regid=$uid --clear-groups
    bash -c "umask 002; exec \"\$@\"" as-user)
  # No runtime folder: refused, with the reason.
  "${as_user[@]}" timeout 20 "$program" --report-pages >"$kiosk/none.out" 2>"$kiosk/none.err"
  status=$?
  if [ "$status" = 0 ] || [ "$status" = 124 ] || grep -q "^page " "$kiosk/none.out" ||
    ! grep -q "no single-instance lock can be taken (.*home/.local: cannot be made (Permission denied)" \
      "$kiosk/none.err"; then
    echo "FAIL: a root-owned home without a runtime folder was not refused with its reason (status $status):"
    cat "$kiosk/none.err"; exit 1
  fi
  # The runtime folder: runs on its lock alone, said once.
  mkdir "/run/user/$uid" && chown $uid:$uid "/run/user/$uid" && chmod 0700 "/run/user/$uid"
  "${as_user[@]}" "$program" --report-pages >"$kiosk/first.out" 2>"$kiosk/first.err" &
  first=$!
  trap "kill $first 2>/dev/null; wait $first 2>/dev/null" EXIT
  for _ in $(seq 1 200); do
    grep -q "^page " "$kiosk/first.out" && break
    kill -0 $first 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -q "^page 2 UpdateAvailable" "$kiosk/first.out"; then
    echo "FAIL: with a root-owned home and a runtime folder the program did not run:"; cat "$kiosk/first.err"; exit 1
  fi
  if [ "$(grep -c "guarded by the runtime folder.s lock alone" "$kiosk/first.err")" != 1 ] ||
    ! grep -q "lock in the home cannot be taken (.*home/.local: cannot be made (Permission denied)); guarded" \
      "$kiosk/first.err"; then
    echo "FAIL: the start on the runtime folder'"'"'s lock alone did not say so once:"; cat "$kiosk/first.err"; exit 1
  fi
  "${as_user[@]}" timeout 20 "$program" --report-pages >"$kiosk/second.out" 2>"$kiosk/second.err"
  status=$?
  if [ "$status" = 0 ] || [ "$status" = 124 ] || grep -q "^page " "$kiosk/second.out" ||
    ! grep -q "already running as process $first" "$kiosk/second.err"; then
    echo "FAIL: a second start on the runtime folder'"'"'s lock was not refused (status $status):"
    cat "$kiosk/second.err"; exit 1
  fi
  kill -0 $first 2>/dev/null || { echo "FAIL: the first start on the runtime folder'"'"'s lock ended"; exit 1; }
' kiosk-case "$program" "$kiosk" "$uid" || exit 1
echo "PASS: second instance refused (exit $status), first kept running, also as a user on a Debian home" \
  "and on a root-owned home"
