#!/usr/bin/env bash
# Runs a command under its own Xvfb on a free display. Fails when Xvfb cannot
# start, unless QZ_SKIP_X_TESTS=1 (a developer's machine without Xvfb): then
# it exits with 77, which the test runner reports as skipped.
# QZ_XVFB_SCREEN sets the screen (WIDTHxHEIGHTxDEPTH, 1280x800x24 unless
# given); QZ_XVFB_ARGS adds options of the server's own (for example
# "-extension MIT-SHM", a server without it).
#
# The display number is chosen as scripts/xvfb-start.sh says.
set -uo pipefail

skip_or_fail() {
  echo "with-xvfb: $1" >&2
  if [ "${QZ_SKIP_X_TESTS:-0}" = "1" ]; then exit 77; fi
  exit 1
}

command -v Xvfb >/dev/null 2>&1 || skip_or_fail "Xvfb is not installed"

# shellcheck source=xvfb-start.sh
. "$(dirname "$0")/xvfb-start.sh"
xvfb=""
trap '[ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }' EXIT

# -noreset: the server keeps running when its last client leaves, so that a
# test program whose clients all come and go between two tests finds it there.
# shellcheck disable=SC2086 # the options are words of their own
xvfb_start "${QZ_XVFB_SCREEN:-1280x800x24}" ${QZ_XVFB_ARGS:-} -noreset ||
  skip_or_fail "Xvfb did not start: $xvfb_error"

DISPLAY=":$xvfb_display" "$@"
