// Start-up and round-trip costs of the OrvaneMCP process as an MCP client
// sees them, over pipes, against a process that only starts and exits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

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

// The threads the process runs now, from its status file; 0 when unknown.
int threadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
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

// From spawning the process to reading its "initialize" answer; also the
// threads it runs once it has answered.
void startToInitializeResponse(benchmark::State& state, const std::string& executable) {
  int threads = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    HelperProcess helper(executable);
    helper.send(kInitialize);
    benchmark::DoNotOptimize(answer(helper));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    threads = std::max(threads, threadCount(helper.pid()));
    finish(helper, state);
  }
  state.counters["threads"] = threads;
}

void BM_HelperStartToInitializeResponse(benchmark::State& state) {
  startToInitializeResponse(state, ORVANE_MCP_EXECUTABLE);
}
BENCHMARK(BM_HelperStartToInitializeResponse)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: a C program that answers "initialize" with a fixed line.
void BM_InitializeFloorStartToResponse(benchmark::State& state) {
  startToInitializeResponse(state, ORVANE_INITIALIZE_FLOOR);
}
BENCHMARK(BM_InitializeFloorStartToResponse)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor again, loading the helper's shared libraries: what the link alone costs.
void BM_InitializeFloorLinkedStartToResponse(benchmark::State& state) {
  startToInitializeResponse(state, ORVANE_INITIALIZE_FLOOR_LINKED);
}
BENCHMARK(BM_InitializeFloorLinkedStartToResponse)->UseManualTime()->Unit(benchmark::kMillisecond);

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

// Peak memory under a flood: after one answered request, 20,000 "tools/list"
// requests are written without waiting for their answers, while every answer
// is read. Reports the peak resident set after the first request and after
// the flood, and their ratio.
void BM_HelperFloodPeakMemory(benchmark::State& state) {
  constexpr int kRequests = 20000;
  std::string flood;
  for (int id = 2; id < kRequests + 2; ++id) {
    flood += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" + "\n";
  }
  double afterOne = 0;
  double afterFlood = 0;
  for (auto _ : state) {
    HelperProcess helper;
    helper.send(kInitialize);
    answer(helper);
    helper.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    answer(helper);
    afterOne = static_cast<double>(helper.peakMemory());
    std::thread writer([&] { helper.write(flood); });
    for (int received = 0; received < kRequests; ++received) answer(helper);
    writer.join();
    afterFlood = static_cast<double>(helper.peakMemory());
    finish(helper, state);
  }
  state.counters["peak_after_one_MB"] = afterOne / 1e6;
  state.counters["peak_after_flood_MB"] = afterFlood / 1e6;
  state.counters["ratio"] = afterFlood / afterOne;
}
BENCHMARK(BM_HelperFloodPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::testing
