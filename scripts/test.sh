#!/usr/bin/env bash
# Builds the sanitizer build and runs every test, then the Windows lane; fails when either fails.
# Prints the time of each stage, so a slow one shows in every log.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/test"
jobs=$(nproc)

stage_times=()
# Runs a stage and notes its time; returns the stage's status.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  stage_times+=("$(printf '%-16s %5d s%s' "$name" "$took" "$( ((status == 0)) || echo "  (failed: $status)")")")
  echo "== $name: $took s"
  return $status
}
print_stage_times() {
  echo "== stage times ($jobs cores)"
  printf '  %s\n' "${stage_times[@]}"
  echo "  total            $SECONDS s"
}
trap print_stage_times EXIT

# grep reads the whole list: with -q it could stop early and fail the pipe.
has_german_locale() { locale -a 2>/dev/null | grep -ix 'de_DE\.utf-\?8' >/dev/null; }
german_locale() {
  # The player's locale test needs a German locale (the locales package brings its source).
  if ! has_german_locale; then
    local sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
  fi
  if ! has_german_locale; then
    echo "de_DE.UTF-8 could not be created"
    return 1
  fi
}

# Line tables are all a sanitizer report needs; full debug information would double the
# compile and link time. lld links the big test programs in a fraction of ld's time. The
# benchmarks are built by the release build; here every one of them is compiled, none linked
# or run, so a change that breaks one fails here (see bench/CMakeLists.txt).
configure() {
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
    -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
    -DZORVIK_SANITIZE=ON \
    -DZORVIK_BUILD_BENCH=OFF \
    -DZORVIK_BENCH_COMPILE_CHECK=ON
}

run_tests() {
  # Qt keeps objects alive until exit, so leak reports would only be noise.
  export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
  (cd "$build" && ctest --output-on-failure -j "$jobs")
}

windows_calls() {
  bash "$root/scripts/check_windows_calls_test.sh" && bash "$root/scripts/check_windows_calls.sh"
}

# A wrong-way include fails before anything is built.
stage "layer check" bash "$root/scripts/check_layers.sh"
# A Windows call in a Qt unit would be compiled by no build here: it fails before anything is built.
stage "windows calls" windows_calls
stage "packages" bash "$root/scripts/deps.sh"
stage "locale" german_locale
stage "configure" configure
stage "build" cmake --build "$build"

status=0
stage "tests" run_tests || status=$?
lane_status=0
stage "windows lane" bash "$root/scripts/windows_lane.sh" || lane_status=$?
((status != 0)) && exit $status
exit $lane_status
