#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# Usage: scripts/test.sh [--sanitize] [extra ctest arguments]
# Its exit code is the result. AMBREL_BUILD_JOBS sets how many build jobs (the
# fuzz targets' inner build, which runs after the rest, takes the same count)
# and tests run at once; default: every core.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=build
CMAKE_ARGS=()
if [ "${1:-}" = "--sanitize" ]; then
  shift
  BUILD_DIR=build-asan
  # The sanitizer build covers the code under test; benchmarks are left out.
  CMAKE_ARGS+=(-DAMBREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DAMBREL_BUILD_BENCH=OFF)
fi

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

JOBS=${AMBREL_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
# The fuzz sub-build reads the count from the environment when it runs.
export AMBREL_BUILD_JOBS=$JOBS
# A compiler warning fails the build (the fuzz sub-build's too).
cmake -S . -B "$BUILD_DIR" -G Ninja "${CMAKE_ARGS[@]}" -DAMBREL_WERROR=ON || { echo "configure failed"; exit 1; }
cmake --build "$BUILD_DIR" --parallel "$JOBS" || { echo "build failed"; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan-suppressions.txt}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS" --timeout 300 "$@"
