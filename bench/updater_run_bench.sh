#!/usr/bin/env bash
# The whole updater under Xvfb, Release build (build/bench-run):
#   - start to the first painted frame of the window (goal under 150 ms), 5 starts;
#   - CPU of the idle wizard on page 2 over 10 s (goal under 0.5% of a core);
#   - the time of a whole update on the simulated controller, from the UPDATE
#     click (the button's release) to the final page, in real time (time
#     scale 1), against the sum of the fixed waits and the controller's own
#     time: 2.5 s before the update-mode scan, 92 blocks of 4 KiB each busy
#     for 20 ms, two 1-s manifestation steps (the tolerant controller asks
#     for a second status after the first), the worker's 5-s closing pause;
#   - peak resident memory through that whole update (goal under 40 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${QZ_BENCH_RUN_BUILD_DIR:-build/bench-run}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${QZ_JOBS:-$(nproc)}" --target BrevikArcUpdaterSim updater_walk >/dev/null
app="$BUILD_DIR/apps/updater/BrevikArcUpdater.app/Contents/MacOS/BrevikArcUpdaterSim"
walker="$BUILD_DIR/apps/updater/updater_walk"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "start to first painted frame (outdated controller: the first scan reads its versions first):"
for i in 1 2 3 4 5; do
  scripts/with-xvfb.sh "$walker" --out="$out" --prefix=start$i --stats --first-page-only -- "$app" --report-pages \
    2>/dev/null | grep '^stat start-to-first-frame-ms' | sed 's/^stat /  /'
done
echo "a whole update at time scale 1 (fixed waits and controller time: 11.340 s):"
scripts/with-xvfb.sh "$walker" --out="$out" --prefix=update --stats --timeout=300 -- "$app" --report-pages --time-scale=1 \
  2>/dev/null | grep -E '^stat|pages:' | sed 's/^stat /  /'
