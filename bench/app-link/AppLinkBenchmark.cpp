// The helper's link to the app within one process, against an in-process fake
// app: a warm perform round trip beside a bare sequential-packet round trip of
// the request's archived size, and a handshake from nothing to authenticated.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ipc/SeqpacketEcho.h"
#include "helper/app-link/MCPXPCClient.h"
#include "platform/ipc/detail/Archive.h"
#include "platform/support/Executor.h"
#include "tests/support/FakeApp.h"

namespace {

using namespace orvane;

// Built once, on the first call. It is a JSON object of 71 bytes: 45 bytes of fields, 24 'x' and
// the closing quote and brace. Every perform sends these same bytes, and requestSize measures
// them.
const Data& payload() {
  static const Data json = [] {
    const std::string text = R"({"enabled":true,"durationMinutes":90,"note":")" + std::string(24, 'x') + R"("})";
    return Data(text.begin(), text.end());
  }();
  return json;
}

// The size of one perform: invocation on the wire, as its archive.
std::size_t requestSize() {
  // Only the size is kept. The request has id 1, a 36-byte identifier and the current time; it is
  // archived by ArchiveWriter and then encoded as CBOR, so the bare round trip moves a packet of
  // the same length.
  auto request = std::make_shared<const MCPXPCRequest>(1, std::string(36, 'a'), "orvane_set_session", payload(),
                                                       std::chrono::system_clock::now());
  ipc::detail::ArchiveWriter writer;
  return nlohmann::json::to_cbor(writer.encode(request)).size();
}

// Returns a fixed presentation with a 65-byte key of fours, and a "signature" that is the
// transcript unchanged, so no key store or signing adds to the timings.
class BenchCredentials final : public MCPXPCClientCredentialProviding {
 public:
  MCPAuthenticationPresentation authenticationPresentation() override {
    return {"orvane-client-" + std::string(64, 'a'), "Bench", Data(65, 4), {"/usr/bin/bench", {}, {}, {}, {}, false}};
  }
  Data signature(const Data& transcript) override { return transcript; }
};

// Lifts the result into an optional, so that run can use nullopt to mean failure.
template <class T>
asio::awaitable<std::optional<T>> optionally(asio::awaitable<T> operation) {
  T value = co_await std::move(operation);
  co_return value;
}

// Blocks the calling thread until the operation finishes on the shared executor. Any exception it
// throws becomes nullopt, which every benchmark here reports as a failure.
template <class T>
std::optional<T> run(asio::awaitable<T> operation) {
  try {
    return asio::co_spawn(support::sharedExecutor(), optionally(std::move(operation)), asio::use_future).get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void BM_SocketPairRoundTripOfARequestsSize(benchmark::State& state) {
  bench::SeqpacketEcho echo;
  const std::vector<char> message(requestSize());
  for (auto _ : state) {
    if (!echo.roundTrip(message)) state.SkipWithError("round trip failed");
  }
  state.counters["bytes"] = static_cast<double>(message.size());
}
BENCHMARK(BM_SocketPairRoundTripOfARequestsSize)->UseRealTime();

// Connects once before the loop, so each iteration times only a perform on a connection that is
// already up.
void BM_WarmPerformRoundTrip(benchmark::State& state) {
  auto app = testing::FakeApp::start();
  auto client = MCPXPCClient::create(app->endpointProvider(), std::make_shared<BenchCredentials>());
  if (!run(client->connect())) return state.SkipWithError("connect failed");
  for (auto _ : state) {
    if (!run(client->perform("orvane_set_session", payload()))) return state.SkipWithError("perform failed");
  }
  app->stop();
}
BENCHMARK(BM_WarmPerformRoundTrip)->UseRealTime();

void BM_ConnectToAuthenticated(benchmark::State& state) {
  auto app = testing::FakeApp::start();
  auto client = MCPXPCClient::create(app->endpointProvider(), std::make_shared<BenchCredentials>());
  // Each iteration awaits connect again on the same client.
  for (auto _ : state) {
    if (!run(client->connect())) return state.SkipWithError("connect failed");
  }
  app->stop();
}
BENCHMARK(BM_ConnectToAuthenticated)->UseRealTime();

}  // namespace
