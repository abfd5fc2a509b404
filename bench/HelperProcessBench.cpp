// Start-up and round-trip costs of the OrvaneMCP process as an MCP client
// sees them, over pipes, against a process that only starts and exits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "tests/helper/server/HelperProcess.h"

namespace orvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

std::string answer(HelperProcess& helper) {
  auto line = helper.readLine();
  if (!line) throw std::runtime_error("the helper's output ended");
  return std::move(*line);
}

void finish(HelperProcess& helper, benchmark::State& state) {
  helper.closeInput();
  if (helper.waitForExit() != 0) state.SkipWithError("the process did not exit with status 0");
}

// Baseline: spawn with the same pipes, then wait for the exit.
void BM_TrivialProcessStartToExit(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    HelperProcess process(ORVANE_TRIVIAL_PROCESS);
    finish(process, state);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_TrivialProcessStartToExit)->UseManualTime()->Unit(benchmark::kMillisecond);

// The helper on empty input: start, build the server, see the end, exit.
void BM_HelperStartToExitOnEmptyInput(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    HelperProcess helper;
    finish(helper, state);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_HelperStartToExitOnEmptyInput)->UseManualTime()->Unit(benchmark::kMillisecond);

// From spawning the helper to reading its "initialize" answer.
void BM_HelperStartToInitializeResponse(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    HelperProcess helper;
    helper.send(kInitialize);
    benchmark::DoNotOptimize(answer(helper));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    finish(helper, state);
  }
}
BENCHMARK(BM_HelperStartToInitializeResponse)->UseManualTime()->Unit(benchmark::kMillisecond);

// One request and its answer on a running, initialised helper.
void roundTrips(benchmark::State& state, const std::string& method) {
  HelperProcess helper;
  helper.send(kInitialize);
  answer(helper);
  const std::string request = R"({"jsonrpc":"2.0","id":2,"method":")" + method + R"("})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    helper.send(request);
    bytes += answer(helper).size() + 1;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  finish(helper, state);
}

void BM_ToolsListRoundTrip(benchmark::State& state) { roundTrips(state, "tools/list"); }
BENCHMARK(BM_ToolsListRoundTrip)->Unit(benchmark::kMicrosecond);

// The library's floor for a round trip: "ping" has an empty result.
void BM_PingRoundTrip(benchmark::State& state) { roundTrips(state, "ping"); }
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane::testing
