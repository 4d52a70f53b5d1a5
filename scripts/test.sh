#!/usr/bin/env bash
# Installs what is missing, then runs three configurations:
#  1. the test build (AddressSanitizer and UndefinedBehaviorSanitizer,
#     warnings as errors): every test; the benchmarks are built too, so that they keep compiling, but
#     not run;
#  2. ThreadSanitizer: the platform, simulated-controller, USB and engine
#     tests (only what they need is compiled);
#  3. with clang, the libFuzzer targets of fuzz/: each runs its seeds and a
#     few seconds of fuzzing (only the libraries they need are compiled).
# QZ_JOBS sets the parallel jobs; QZ_TEST_BUILD_DIR the first build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD_DIR=${QZ_TEST_BUILD_DIR:-build/test}
TSAN_DIR=${QZ_TSAN_BUILD_DIR:-build/tsan}
FUZZ_DIR=${QZ_FUZZ_BUILD_DIR:-build/fuzz}
JOBS=${QZ_JOBS:-$(nproc)}
COMMON=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g")

# 1. Address and undefined-behaviour sanitizers, every test.
cmake -S . -B "$BUILD_DIR" "${COMMON[@]}" \
  -DQZ_SANITIZE=ON -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=ON -DQZ_WERROR=ON
cmake --build "$BUILD_DIR" -j "$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 300

# 2. Thread sanitizer over the libraries whose threads share state: the bus
# timer, the mount watcher, the dispatch main queue, run-loop wake-ups and
# the flashing worker. A report fails the test that made it.
TSAN_COMPONENTS="platform_libsystem;platform_corefoundation;platform_dispatch;platform_foundation"
TSAN_COMPONENTS+=";platform_coregraphics;platform_carbon;platform_iokit;platform_appkit;sim;dvl2;updater_engine"
cmake -S . -B "$TSAN_DIR" "${COMMON[@]}" \
  -DQZ_SANITIZE=thread -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=OFF -DQZ_WERROR=ON \
  -DQZ_TEST_COMPONENTS="$TSAN_COMPONENTS"
cmake --build "$TSAN_DIR" -j "$JOBS" --target qz_tests
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  ctest --test-dir "$TSAN_DIR" --output-on-failure -j "$JOBS" --timeout 300

# 3. Fuzz targets (clang and its libFuzzer run-time).
CLANGXX=$(command -v clang++-14 || command -v clang++ || true)
if [ -n "$CLANGXX" ]; then
  CC=${CLANGXX/clang++/clang} CXX=$CLANGXX cmake -S . -B "$FUZZ_DIR" "${COMMON[@]}" \
    -DQZ_SANITIZE=fuzzer -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF -DQZ_BUILD_FUZZ=ON
  cmake --build "$FUZZ_DIR" -j "$JOBS" --target qz_fuzz_targets
  ctest --test-dir "$FUZZ_DIR" --output-on-failure -j "$JOBS" --timeout 300
else
  echo "test: clang++ not found, the fuzz targets are not built"
fi
