// OrvaneMCP from the signed Orvane.app as an MCP client sees it, against the
// real broker (socket-activated in a fresh runtime directory) and the
// stand-in app, each figure beside a floor measured in the same run:
//  - start to the "initialize" answer, beside a process that only starts and exits;
//  - the first tool call of a new helper, and its parts: the signature check
//    of the parent's executable, the keychain (read the key, sign), the broker
//    lookup (a capabilities read beside a ping), and a reconnecting call
//    (lookup, handshake, call) from which the handshake follows;
//  - a warm tool call's round trip (median, p99), beside a bare
//    sequential-packet round trip of a request's size;
//  - 100 tool calls in flight at once;
//  - the helper's peak memory after 10,000 calls;
//  - its anonymous memory after 1,000 and after 100,000 calls, and how often
//    it wakes up in the second after such a burst, beside a helper that has
//    made no call (no reply of a finished call may keep anything, a timer
//    among it, in the helper);
//  - its anonymous memory after 100 and after 700 handshakes, each after the
//    app closed its connection (no handshake, keychain operations among it,
//    may leave anything behind).
// Needs a Secret Service: run it under scripts/with-keyring.sh.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ipc/SeqpacketEcho.h"
#include "broker-vocabulary/MCPBrokerConstants.h"
#include "helper/identity/KeychainClientKeyStore.h"
#include "helper/identity/SecurityClientIdentityVerifier.h"
#include "tests/helper/server/HelperProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kBundle = ORVANE_APP_BUNDLE;
const std::string kHelper = (kBundle / "Contents/Helpers/OrvaneMCP").string();

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

std::string call(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"orvane_get_status","arguments":{}}})";
}
std::string request(int id, const std::string& method, const std::string& params = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
         "}";
}

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// The broker and the app for the whole run, in a runtime directory of their own.
struct World {
  ScratchDirectory runtime{"orvane-bench"};
  ScratchDirectory state{"orvane-bench-state"};
  std::unique_ptr<ChildProcess> broker;
  std::unique_ptr<ChildProcess> app;
  std::string trustedClient;  // see trustedClient()

  World() {
    // Children (the helpers) inherit it.
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const int socket = listeningSocket(runtime.path() / std::string(MCPBrokerConstants::serviceName));
    broker = std::make_unique<ChildProcess>(ChildOptions{
        .arguments = {(kBundle / "Contents/XPCServices/OrvaneMCPBroker.xpc/Contents/MacOS/OrvaneMCPBroker").string()},
        .activationSocket = socket});
    ::close(socket);
    app = std::make_unique<ChildProcess>(
        ChildOptions{.arguments = {(kBundle / "Contents/MacOS/Orvane").string(), "--trust-new-clients"},
                     .environment = {"XDG_STATE_HOME=" + state.path().string()}});
    if (app->readLine() != R"({"event":"registered"})") throw std::runtime_error("the app did not register");
  }
  ~World() {
    app->kill(SIGTERM);
    broker->kill(SIGTERM);
  }
};
World* world = nullptr;

std::string answer(HelperProcess& helper) {
  auto line = helper.readLine();
  if (!line) throw std::runtime_error("the helper's output ended");
  return std::move(*line);
}

// A helper that has answered "initialize".
std::unique_ptr<HelperProcess> initializedHelper() {
  auto helper = std::make_unique<HelperProcess>(kHelper);
  helper->send(kInitialize);
  answer(*helper);
  return helper;
}

void finish(HelperProcess& helper, benchmark::State& state) {
  helper.closeInput();
  if (helper.waitForExit() != 0) state.SkipWithError("the helper did not exit with status 0");
}

// A warm helper: initialised, connected and authenticated to the app.
std::unique_ptr<HelperProcess> warmHelper() {
  auto helper = initializedHelper();
  helper->send(call(1));
  if (answer(*helper).find(R"("isError":false)") == std::string::npos) throw std::runtime_error("first call failed");
  return helper;
}

void reportSamples(benchmark::State& state, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] * 1e6;
}

// ---- start-up ----

void BM_TrivialProcessStartToExit(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    HelperProcess process(ORVANE_TRIVIAL_PROCESS);
    finish(process, state);
    state.SetIterationTime(seconds(Clock::now() - start));
  }
}
BENCHMARK(BM_TrivialProcessStartToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_HelperStartToInitializeAnswer(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    HelperProcess helper(kHelper);
    helper.send(kInitialize);
    benchmark::DoNotOptimize(answer(helper));
    state.SetIterationTime(seconds(Clock::now() - start));
    finish(helper, state);
  }
}
BENCHMARK(BM_HelperStartToInitializeAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// ---- the first tool call and its parts ----

// From sending the first tools/call of an initialised helper to its answer.
void BM_FirstToolCall(benchmark::State& state) {
  for (auto _ : state) {
    auto helper = initializedHelper();
    const auto start = Clock::now();
    helper->send(call(1));
    const std::string reply = answer(*helper);
    state.SetIterationTime(seconds(Clock::now() - start));
    if (reply.find(R"("isError":false)") == std::string::npos) state.SkipWithError(reply.c_str());
    finish(*helper, state);
  }
}
BENCHMARK(BM_FirstToolCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The parent's executable checked as the helper checks it: this program (the
// helper's parent here) and Node.js (the MCP SDK client's), when present.
void BM_SignatureCheckOfParentExecutable(benchmark::State& state) {
  const std::string path = state.range(0) == 0 ? fs::read_symlink("/proc/self/exe").string() : "/usr/bin/node";
  if (!fs::exists(path)) return state.SkipWithError("no such executable");
  state.SetLabel(path + " (" + std::to_string(fs::file_size(path) >> 20) + " MiB)");
  SecurityClientIdentityVerifier verifier;
  for (auto _ : state) benchmark::DoNotOptimize(verifier.identity(path));
}
BENCHMARK(BM_SignatureCheckOfParentExecutable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

// What a first call asks of the keychain: the key (public key for the hello),
// then the transcript's signature, through a fresh store as a new helper has.
void BM_KeychainKeyAndSignature(benchmark::State& state) {
  const std::string client = "orvane-client-" + std::string(64, 'b');
  const Data transcript(96, 7);
  KeychainClientKeyStore(client).publicKey();  // created once, as by the first run of a client
  for (auto _ : state) {
    KeychainClientKeyStore store(client);
    benchmark::DoNotOptimize(store.publicKey());
    benchmark::DoNotOptimize(store.sign(transcript));
  }
}
BENCHMARK(BM_KeychainKeyAndSignature)->Unit(benchmark::kMillisecond)->Iterations(30);

// The client that the app trusted first (this program's helpers), as the app
// told it, read from the app's output once; empty when that output ended.
const std::string& trustedClient() {
  while (world->trustedClient.empty()) {
    const auto line = world->app->readLine();
    if (!line) break;
    if (line->find(R"("event":"clientTrusted")") != std::string::npos) {
      const auto start = line->find("orvane-client-");
      world->trustedClient = line->substr(start, line->find('"', start) - start);
    }
  }
  return world->trustedClient;
}

// The app ends the helper's connection (`close <client> 0`); the call that
// finds it closed fails and clears the helper's connected state, so that the
// next call connects again: broker lookup, handshake (its signature from the
// keychain) and the call. False when the client is not known.
bool dropAppConnection(HelperProcess& helper, int& id) {
  if (trustedClient().empty()) return false;
  world->app->send("close " + trustedClient() + " 0");
  for (bool closed = false; !closed;) {
    helper.send(call(id++));
    closed = answer(helper).find("APP_NOT_RUNNING") != std::string::npos;
  }
  return true;
}

// A call that connects again with the credentials already resolved, timed
// from after the connection was dropped.
void BM_ReconnectingToolCall(benchmark::State& state) {
  auto helper = warmHelper();
  int id = 2;
  for (auto _ : state) {
    if (!dropAppConnection(*helper, id)) return state.SkipWithError("the app's output ended");
    const auto start = Clock::now();
    helper->send(call(id++));
    const std::string reply = answer(*helper);
    state.SetIterationTime(seconds(Clock::now() - start));
    if (reply.find(R"("isError":false)") == std::string::npos) return state.SkipWithError(reply.c_str());
  }
  finish(*helper, state);
}
BENCHMARK(BM_ReconnectingToolCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A capabilities read is one fresh broker lookup inside the helper; the ping
// beside it is the helper's own floor, and with the bare round trip below the
// floor of a warm tool call (median and p99 of each).
void warmRoundTrips(benchmark::State& state, const std::string& method, const std::string& params) {
  auto helper = warmHelper();
  std::vector<double> samples;
  int id = 2;
  for (auto _ : state) {
    const auto start = Clock::now();
    helper->send(request(id++, method, params));
    benchmark::DoNotOptimize(answer(*helper));
    samples.push_back(seconds(Clock::now() - start));
  }
  reportSamples(state, std::move(samples));
  finish(*helper, state);
}
void BM_CapabilitiesReadBrokerLookup(benchmark::State& state) {
  warmRoundTrips(state, "resources/read", R"({"uri":"orvane://capabilities"})");
}
BENCHMARK(BM_CapabilitiesReadBrokerLookup)->Unit(benchmark::kMicrosecond);
void BM_PingRoundTrip(benchmark::State& state) { warmRoundTrips(state, "ping", "{}"); }
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// ---- warm calls ----

void BM_WarmToolCallRoundTrip(benchmark::State& state) {
  auto helper = warmHelper();
  std::vector<double> samples;
  int id = 2;
  for (auto _ : state) {
    const auto start = Clock::now();
    helper->send(call(id++));
    benchmark::DoNotOptimize(answer(*helper));
    samples.push_back(seconds(Clock::now() - start));
  }
  reportSamples(state, std::move(samples));
  finish(*helper, state);
}
BENCHMARK(BM_WarmToolCallRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// The floor: one packet of a tool call's size there and back over a socket pair.
void BM_BareSeqpacketRoundTrip(benchmark::State& state) {
  bench::SeqpacketEcho echo;
  const std::string message = call(1);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!echo.roundTrip(message)) state.SkipWithError("round trip failed");
    samples.push_back(seconds(Clock::now() - start));
  }
  reportSamples(state, std::move(samples));
}
BENCHMARK(BM_BareSeqpacketRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// Sends `count` calls at once, then reads their answers.
void callsInFlight(HelperProcess& helper, int count, int& id) {
  std::string batch;
  for (int i = 0; i < count; ++i) batch += call(id++) + "\n";
  helper.write(batch);
  for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(answer(helper));
}

void BM_HundredConcurrentToolCalls(benchmark::State& state) {
  auto helper = warmHelper();
  int id = 2;
  for (auto _ : state) callsInFlight(*helper, 100, id);
  state.counters["calls_per_s"] = benchmark::Counter(100.0 * state.iterations(), benchmark::Counter::kIsRate);
  finish(*helper, state);
}
BENCHMARK(BM_HundredConcurrentToolCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeakMemoryAfterTenThousandCalls(benchmark::State& state) {
  for (auto _ : state) {
    auto helper = warmHelper();
    const double warm = static_cast<double>(helper->peakMemory());
    int id = 2;
    for (int batch = 0; batch < 100; ++batch) callsInFlight(*helper, 100, id);
    state.counters["peak_after_first_call_MiB"] = warm / (1 << 20);
    state.counters["peak_after_10000_calls_MiB"] = static_cast<double>(helper->peakMemory()) / (1 << 20);
    finish(*helper, state);
  }
}
BENCHMARK(BM_PeakMemoryAfterTenThousandCalls)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- what finished calls leave behind ----

// A line's number from /proc/<pid>/status (kB for sizes); 0 when absent.
long statusField(const fs::path& status, const std::string& name) {
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

double anonymousMiB(pid_t pid) {
  return static_cast<double>(statusField("/proc/" + std::to_string(pid) + "/status", "RssAnon")) / 1024;
}

// Context switches and time on a CPU of all of a process's threads so far.
struct Activity {
  long switches = 0;
  double cpuSeconds = 0;
};

Activity activityOf(pid_t pid) {
  Activity activity;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    activity.switches += statusField(task.path() / "status", "voluntary_ctxt_switches") +
                         statusField(task.path() / "status", "nonvoluntary_ctxt_switches");
    // schedstat: nanoseconds on a CPU, nanoseconds waiting, time slices.
    std::ifstream schedstat(task.path() / "schedstat");
    double onCpu = 0;
    if (schedstat >> onCpu) activity.cpuSeconds += onCpu / 1e9;
  }
  return activity;
}

// What the idle process does over one second.
Activity idleSecond(pid_t pid) {
  const Activity before = activityOf(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Activity after = activityOf(pid);
  return {after.switches - before.switches, after.cpuSeconds - before.cpuSeconds};
}

// A warm helper's anonymous memory after 1,000, 10,000 and 100,000 tool calls
// (100 at a time) and 1,000 capabilities reads (a broker lookup each), then
// its wake-ups and CPU time in the second right after the last answer. The
// floor: a helper that has answered "initialize" only, idle over a second of
// the same run; a helper that keeps nothing of finished calls wakes no more
// than it.
void BM_IdleAfterAHundredThousandCalls(benchmark::State& state) {
  for (auto _ : state) {
    const auto floor = initializedHelper();
    const Activity floorIdle = idleSecond(floor->pid());
    finish(*floor, state);

    auto helper = warmHelper();
    int id = 2;
    for (int batch = 0; batch < 10; ++batch) callsInFlight(*helper, 100, id);
    const double afterThousand = anonymousMiB(helper->pid());
    for (int batch = 10; batch < 100; ++batch) callsInFlight(*helper, 100, id);
    const double afterTenThousand = anonymousMiB(helper->pid());
    for (int batch = 100; batch < 1000; ++batch) callsInFlight(*helper, 100, id);
    for (int read = 0; read < 1000; ++read) {
      helper->send(request(id++, "resources/read", R"({"uri":"orvane://capabilities"})"));
      benchmark::DoNotOptimize(answer(*helper));
    }
    const double afterHundredThousand = anonymousMiB(helper->pid());
    const Activity idle = idleSecond(helper->pid());
    finish(*helper, state);

    state.counters["anon_after_1000_calls_MiB"] = afterThousand;
    state.counters["anon_after_10000_calls_MiB"] = afterTenThousand;
    state.counters["anon_after_100000_calls_MiB"] = afterHundredThousand;
    state.counters["anon_growth_ratio"] = afterHundredThousand / afterThousand;
    state.counters["idle_switches_per_s"] = static_cast<double>(idle.switches);
    state.counters["idle_cpu_ms_per_s"] = idle.cpuSeconds * 1e3;
    state.counters["floor_idle_switches_per_s"] = static_cast<double>(floorIdle.switches);
    state.counters["floor_idle_cpu_ms_per_s"] = floorIdle.cpuSeconds * 1e3;
  }
}
BENCHMARK(BM_IdleAfterAHundredThousandCalls)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One helper whose connection to the app is closed and made again, as at each
// restart of the app: its anonymous memory after 100 handshakes (the floor:
// whatever the first ones keep for good) and after 600 more, and what each of
// those left on average.
void BM_AnonymousMemoryPerHandshake(benchmark::State& state) {
  constexpr int kWarmUp = 100;
  constexpr int kMeasured = 600;
  for (auto _ : state) {
    auto helper = warmHelper();
    int id = 2;
    auto handshakes = [&](int count) {
      for (int i = 0; i < count; ++i) {
        if (!dropAppConnection(*helper, id)) return false;
        helper->send(call(id++));
        if (answer(*helper).find(R"("isError":false)") == std::string::npos) return false;
      }
      return true;
    };
    if (!handshakes(kWarmUp)) return state.SkipWithError("a reconnection failed");
    const double afterWarmUp = anonymousMiB(helper->pid());
    if (!handshakes(kMeasured)) return state.SkipWithError("a reconnection failed");
    const double afterMeasured = anonymousMiB(helper->pid());
    finish(*helper, state);

    state.counters["anon_after_100_handshakes_MiB"] = afterWarmUp;
    state.counters["anon_after_700_handshakes_MiB"] = afterMeasured;
    state.counters["anon_growth_ratio"] = afterMeasured / afterWarmUp;
    state.counters["anon_KiB_per_handshake"] = (afterMeasured - afterWarmUp) * 1024 / kMeasured;
  }
}
BENCHMARK(BM_AnonymousMemoryPerHandshake)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace orvane::testing

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    orvane::testing::World world;
    orvane::testing::world = &world;
    benchmark::RunSpecifiedBenchmarks();
    orvane::testing::world = nullptr;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "end_to_end_bench: %s\n", error.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
