#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, and one with
# AddressSanitizer and UndefinedBehaviorSanitizer. Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

run_variant() {
  local name=$1; shift
  local dir=build/$name
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  scripts/with-keyring.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_variant normal
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_variant sanitize -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCHMARKS=OFF
echo "test: all tests passed in both builds"
