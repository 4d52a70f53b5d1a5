# Starts an Xvfb on a free display (sourced by scripts/with-xvfb.sh and the
# whole-program tests). xvfb_start SCREEN [SERVER-OPTION...] sets `xvfb`
# (the server's pid) and `xvfb_display` (its number) and returns 0, or
# returns 1 with the reason in `xvfb_error`.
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

xvfb_taken() {
  [ -e "/tmp/.X$1-lock" ] || [ -e "/tmp/.X11-unix/X$1" ] ||
    grep -q " @/tmp/.X11-unix/X$1\$" /proc/net/unix 2>/dev/null
}

xvfb_start() {
  local screen=$1 log n
  shift
  xvfb="" xvfb_display="" xvfb_error=""
  log=$(mktemp)
  # A handler, not an ignored signal: the caller's commands get the usual
  # disposition.
  xvfb_ready=0
  trap 'xvfb_ready=1' USR1
  for n in $(seq 1 1000); do
    xvfb_taken "$n" && continue
    xvfb_ready=0
    (
      trap '' USR1
      exec Xvfb ":$n" -screen 0 "$screen" "$@" -nolisten tcp >/dev/null 2>"$log"
    ) &
    xvfb=$!
    # Until the server is ready or has ended; 10 s only a hang reaches.
    for _ in $(seq 1 1000); do
      [ "$xvfb_ready" = 1 ] && break
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.01
    done
    if [ "$xvfb_ready" = 1 ]; then
      xvfb_display=$n
      break
    fi
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=""
    # Another server took the number meanwhile: the next one.
    grep -q "already active\|Cannot establish any listening sockets" "$log" || break
  done
  [ -n "$xvfb_display" ] || xvfb_error=$(tail -n 3 "$log" 2>/dev/null)
  rm -f "$log"
  [ -n "$xvfb_display" ]
}
