#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, and one with
# AddressSanitizer and UndefinedBehaviorSanitizer. Then the concurrency tests
# (ctest label "concurrency") under ThreadSanitizer, and a short run of every
# libFuzzer target (fuzz/run.sh). The sanitizer and ThreadSanitizer builds also
# check the thread and strand rules (ORVANE_DCHECKS). Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

# configure <dir> <cmake options...>
configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# run_tests <dir> <ctest options...>
run_tests() {
  local dir=$1; shift
  scripts/with-keyring.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@"
}

run_variant() {
  local name=$1; shift
  configure "build/$name" "$@"
  cmake --build "build/$name" -j "$jobs"
  run_tests "build/$name"
}

run_variant normal
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_variant sanitize -DORVANE_SANITIZE=ON -DORVANE_DCHECKS=ON -DORVANE_BUILD_BENCHMARKS=OFF

# ThreadSanitizer: only the folders and test programs that the concurrency
# tests need, so that it stays quick. Races inside libraries that are not
# instrumented (GLib) are suppressed (scripts/tsan-suppressions.txt), never ours.
tsan_folders="platform/support;platform/crypto;platform/bundle;platform/process;platform/keychain"
tsan_folders+=";platform/codesign;platform/ipc;core;mcp;tools;broker-vocabulary;broker"
tsan_folders+=";helper/app-link;helper/identity;helper/runtime;helper/link-module;helper/server;app"
tsan_targets=(support_test file_lock_test codesign_test orvane_ipc_tests broker_unit_test broker_process_test
              broker_vocabulary_test mcp_server_test keychain_test helper_xpc_reply_gate_test
              helper_broker_endpoint_provider_test helper_xpc_client_test helper_runtime_test
              helper_runtime_app_link_test helper_adapters_test helper_link_module_client_test app_process_test)
configure build/tsan -DORVANE_TSAN=ON -DORVANE_DCHECKS=ON -DORVANE_BUILD_BENCHMARKS=OFF "-DORVANE_ONLY=$tsan_folders"
cmake --build build/tsan -j "$jobs" --target "${tsan_targets[@]}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt" \
  run_tests build/tsan -L concurrency

fuzz/run.sh
echo "test: all tests passed in every build, and the fuzz targets found nothing"
