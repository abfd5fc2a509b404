#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan and the thread and strand
# checks of ORVANE_DCHECKS, in build/fuzz) and runs them for a fixed number
# of executions, starting from their seed corpora in fuzz/corpus/<target>.
# New inputs go to build/fuzz/corpus/<target>; an input that crashes, leaks
# or hangs is written to build/fuzz/findings/ and fails the run.
#
#   fuzz/run.sh                         # every target, the test command's short run
#   fuzz/run.sh mcp_server 3000000      # one target, a long run
set -euo pipefail
cd "$(dirname "$0")/.."

# Executions per target in the short run: a few seconds to half a minute each.
declare -A short_runs=([mcp_server]=20000 [line_framer]=200000 [ipc_message]=200000 [signed_file]=50000
                       [info_plist]=200000 [bounded_json]=100000)

if (($# == 0)); then
  targets=(mcp_server line_framer ipc_message signed_file info_plist bounded_json)
elif (($# == 2)) && [[ -v "short_runs[$1]" ]]; then
  targets=("$1")
  short_runs[$1]=$2
else
  echo "usage: fuzz/run.sh [TARGET RUNS]   (TARGET: ${!short_runs[*]})" >&2
  exit 2
fi

dir=build/fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVANE_FUZZ=ON -DORVANE_DCHECKS=ON -DORVANE_BUILD_BENCHMARKS=OFF \
  "-DORVANE_ONLY=platform/support;platform/crypto;platform/bundle;platform/codesign;platform/ipc;mcp;broker-vocabulary" \
  >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

mkdir -p "$dir/findings"
for target in "${targets[@]}"; do
  # The server frees an input's memory on its pool's threads after the input
  # has returned, which would make libFuzzer look for leaks after nearly every
  # input; leaks still fail the run at its end.
  leaks=1
  if [[ $target == mcp_server ]]; then leaks=0; fi
  mkdir -p "$dir/corpus/$target"
  echo "fuzz: $target, ${short_runs[$target]} executions"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz/fuzz_$target" -runs="${short_runs[$target]}" -seed=1 -timeout=10 \
      -detect_leaks=$leaks -print_final_stats=1 -artifact_prefix="$dir/findings/$target-" \
      "$dir/corpus/$target" "fuzz/corpus/$target" 2>"$dir/fuzz-$target.log" ||
    { tail -n 60 "$dir/fuzz-$target.log" >&2; echo "fuzz: $target found a fault (log: $dir/fuzz-$target.log)" >&2; exit 1; }
  grep -E '^(Done|stat::number_of_executed_units)' "$dir/fuzz-$target.log" || true
done
echo "fuzz: no findings"
