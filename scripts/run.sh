#!/usr/bin/env bash
# Installs what is missing, builds the updater (RelWithDebInfo, build/run)
# and starts it on the simulated controller.
#
#   bash scripts/run.sh [--controller=KIND] [--fault=NAME] [--time-scale=N]
#                       [--walk] [--all-pages]
#
# With a display: the real window. Without one (or with --walk): under Xvfb,
# the wizard is clicked through the update with XTest; each page is printed
# and saved as a screenshot in build/screenshots/. --all-pages walks the
# scenarios that show all seven pages (no controller, up to date, the update,
# a controller that does not switch into update mode, a failing download).
# KIND: outdated (default), up-to-date, none, update-mode; NAME: one of the
# faults that `BrevikArcUpdaterSim --help` lists.
set -euo pipefail
cd "$(dirname "$0")/.."

walk=0
all=0
scale=""
sim_args=()
for a in "$@"; do
  case "$a" in
    --walk) walk=1 ;;
    --all-pages) all=1; walk=1 ;;
    --time-scale=*) scale="${a#--time-scale=}" ;;
    --controller=* | --fault=*) sim_args+=("$a") ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run: unknown option $a (see --help)" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh

BUILD_DIR=${QZ_RUN_BUILD_DIR:-build/run}
JOBS=${QZ_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target BrevikArcUpdater BrevikArcUpdaterSim updater_walk

app="$BUILD_DIR/apps/updater/BrevikArcUpdater.app/Contents/MacOS/BrevikArcUpdaterSim"
walker="$BUILD_DIR/apps/updater/updater_walk"

if [ "$walk" = 0 ] && [ -n "${DISPLAY:-}" ] && [ "${QZ_DISPLAY:-}" != headless ]; then
  [ -n "$scale" ] && sim_args+=("--time-scale=$scale")
  exec "$app" "${sim_args[@]}"
fi

# The scripted walk under an Xvfb of its own. A walk runs faster than life
# unless a time scale is given.
shots=build/screenshots
mkdir -p "$shots"
rm -f "$shots"/*.png
walk_one() { # prefix, then the program's options
  local prefix=$1
  shift
  scripts/with-xvfb.sh "$walker" --out="$shots" --prefix="$prefix" -- \
    "$app" --report-pages --time-scale="${scale:-4}" "$@"
}
if [ "$all" = 1 ]; then
  walk_one none --controller=none
  walk_one uptodate --controller=up-to-date
  walk_one update --controller=outdated
  walk_one noupdatemode --fault=no-return
  walk_one failed --fault=block-error
else
  walk_one walk "${sim_args[@]}"
fi
echo "run: screenshots in $shots/"
