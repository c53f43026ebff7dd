#!/usr/bin/env bash
# Builds the sanitizer build and runs every test; the exit code is ctest's.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/test"

bash "$root/scripts/deps.sh"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug \
  -DZORVIK_SANITIZE=ON
cmake --build "$build"

# Qt keeps objects alive until exit, so leak reports would only be noise.
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

cd "$build"
set +e
ctest --output-on-failure -j "$(nproc)"
status=$?
exit $status
