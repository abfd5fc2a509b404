// Broker lookups per second from one and from eight concurrent clients, and
// the latency of one lookup (connect, ask, get the endpoint, close), beside
// its floor measured in the same run: the IPC layer's own connect, echo and
// close with a service in another process (this program, started with
// --echo-service), and a bare socketpair round trip; and the broker's check
// of this program as its peer, alone.
//
// Lookups are accepted only from the helper's place in a signed bundle, so
// the build runs this program from a signed copy at
// Bench.app/Contents/Helpers/OrvaneMCP; it starts that bundle's broker (socket
// activated, in a fresh runtime directory) and its app, which registers.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/ipc/EchoService.h"
#include "bench/ipc/SeqpacketEcho.h"
#include "broker-vocabulary/MCPBrokerConstants.h"
#include "broker-vocabulary/MCPBrokerInterfaces.h"
#include "broker-vocabulary/MCPBrokerServiceProxy.h"
#include "broker/MCPBrokerPeerValidator.h"
#include "platform/bundle/Bundle.h"
#include "platform/codesign/AppendedSignatureService.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/support/Executor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/WaitBound.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

constexpr char kEchoServiceName[] = "com.halvik.orvane.bench-echo";

// One lookup on a connection of its own; true when it got the endpoint.
bool lookUp() {
  auto connection = ipc::Connection::create(std::string(MCPBrokerConstants::serviceName));
  connection->setRemoteObjectInterface(MCPBrokerInterfaces::service());
  connection->activate();
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  auto once = std::make_shared<std::once_flag>();
  auto settle = [promise, once](bool found) { std::call_once(*once, [&] { promise->set_value(found); }); };
  auto service = MCPBrokerServiceProxy::from(connection->remoteObjectProxy([settle](const auto&) { settle(false); }));
  service->call<&MCPBrokerService::currentAppEndpoint>([settle](MCPBrokerService::Endpoint endpoint, MCPBrokerService::Error) {
    settle(endpoint != nullptr);
  });
  const bool found = future.wait_for(testing::kWaitBound) == std::future_status::ready && future.get();
  connection->invalidate();
  return found;
}

void BM_BrokerLookup(benchmark::State& state) {
  for (auto _ : state) {
    if (!lookUp()) {
      state.SkipWithError("lookup failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BrokerLookup)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The part of a lookup that the broker spends judging its peer: this program,
// at the helper's place in the bundle, checked as the bundle's broker checks it.
void BM_PeerCheck(benchmark::State& state) {
  static const codesign::AppendedSignatureService service;
  const fs::path bundle = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
  const auto broker = bundle::Bundle::open(bundle / "Contents/XPCServices/OrvaneMCPBroker.xpc");
  if (!broker) {
    state.SkipWithError("the bundle has no broker");
    return;
  }
  const MCPBrokerPeerValidator validator(*broker, service);
  for (auto _ : state) {
    if (validator.role(::getpid(), ::geteuid()) != MCPBrokerPeerRole::helper) {
      state.SkipWithError("this program is not accepted as the helper");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerCheck)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor of a lookup: the same connect by service name, one message there
// and back, and close, with nothing judged or looked up on the other side.
void BM_ServiceConnectEchoClose(benchmark::State& state) {
  for (auto _ : state) {
    auto connection = ipc::Connection::create(std::string(kEchoServiceName));
    connection->setRemoteObjectInterface(bench::echoInterface());
    connection->activate();
    const bool echoed = bench::echo(connection);
    connection->invalidate();
    if (!echoed) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceConnectEchoClose)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor under any message exchange: one packet there and back between two threads.
void BM_SocketpairRoundTrip(benchmark::State& state) {
  bench::SeqpacketEcho echo;
  const std::array<char, 64> message{};
  for (auto _ : state) {
    if (!echo.roundTrip(message)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SocketpairRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The echo service of the floor, socket-activated like the broker; runs until killed.
[[noreturn]] void serveEcho() {
  const auto listener = ipc::Listener::service(kEchoServiceName);
  listener->setDelegate(std::make_shared<bench::EchoDelegate>());
  listener->activate();
  support::sharedPool().attach();
  for (;;) ::pause();
}

// A child started by socket activation on a fresh socket of the service.
std::unique_ptr<testing::ChildProcess> startService(const fs::path& runtime, const std::string& serviceName,
                                                    std::vector<std::string> arguments) {
  const int socket = testing::listeningSocket(runtime / serviceName);
  auto child = std::make_unique<testing::ChildProcess>(
      testing::ChildOptions{.arguments = std::move(arguments),
                            .environment = {"XDG_RUNTIME_DIR=" + runtime.string()},
                            .activationSocket = socket});
  ::close(socket);
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--echo-service") serveEcho();
  // <bundle>/Contents/Helpers/OrvaneMCP
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path bundle = self.parent_path().parent_path().parent_path();
  const auto& runtime = testing::processRuntimeDirectory();
  const auto broker = startService(
      runtime, std::string(MCPBrokerConstants::serviceName),
      {(bundle / "Contents/XPCServices/OrvaneMCPBroker.xpc/Contents/MacOS/OrvaneMCPBroker").string()});
  const auto echoService = startService(runtime, kEchoServiceName, {self.string(), "--echo-service"});
  testing::ChildProcess app({.arguments = {(bundle / "Contents/MacOS/Orvane").string(), "--register"},
                             .environment = {"XDG_RUNTIME_DIR=" + runtime.string()}});
  if (app.readLine() != "register ok" || !lookUp()) {
    std::cerr << "the bundle's broker does not answer; run the signed copy in Bench.app\n";
    return EXIT_FAILURE;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
