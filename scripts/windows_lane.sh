#!/usr/bin/env bash
# The Windows lane: cross-compiles the Qt-free Win32 units and their tests with mingw-w64 and
# runs them under wine, in a wine prefix of its own that is thrown away afterwards.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/win64"
wine=/usr/lib/wine/wine64

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || [[ ! -x "$wine" ]]; then
  # Under CI a missing tool fails the lane: a skip there would pass untested code.
  if [[ "${CI:-}" == true ]]; then
    echo "Windows lane failed: mingw-w64 (g++-mingw-w64-x86-64-posix) or wine64 is not installed"
    exit 1
  fi
  echo "Windows lane skipped: mingw-w64 (g++-mingw-w64-x86-64-posix) or wine64 is not installed"
  exit 0
fi

# No build type: the tests need no optimisation, and -O0 compiles fastest.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=
cmake --build "$build"

prefix=$(mktemp -d)
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
stop_wine() {
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap stop_wine EXIT

# The prefix is made once, before the first test, not by each test's wine start.
"$wine" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w

cd "$build"
ctest --output-on-failure -j "$(nproc)"
