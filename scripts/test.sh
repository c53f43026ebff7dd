#!/usr/bin/env bash
# Builds the sanitizer build and runs every test, then the Windows lane; fails when either fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/test"

# A wrong-way include fails before anything is built.
bash "$root/scripts/check_layers.sh"

bash "$root/scripts/deps.sh"

# The player's locale test needs a German locale; without it that one test skips.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 \
    || echo "de_DE.UTF-8 could not be created; the locale test skips"
fi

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
bash "$root/scripts/windows_lane.sh"
lane_status=$?
set -e
((status != 0)) && exit $status
exit $lane_status
