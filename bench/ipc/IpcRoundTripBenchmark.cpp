// Round trips through the IPC layer within one process, against the floor of
// a bare socket pair: one echo on an open connection, and connect + echo +
// invalidate through an anonymous listener's endpoint.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "bench/ipc/EchoService.h"
#include "bench/ipc/SeqpacketEcho.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"

namespace {

using namespace orvane::ipc;
using orvane::bench::echo;
using orvane::bench::echoInterface;
using orvane::bench::SeqpacketEcho;

// The delegate is set before activate(), so EchoDelegate is in place for each connection the
// listener accepts.
std::shared_ptr<Listener> echoListener() {
  auto listener = Listener::anonymous();
  listener->setDelegate(std::make_shared<orvane::bench::EchoDelegate>());
  listener->activate();
  return listener;
}

// echo() requires this remote interface, and it is set before activation.
std::shared_ptr<Connection> open(const std::shared_ptr<Listener>& listener) {
  auto connection = Connection::create(listener->endpoint());
  connection->setRemoteObjectInterface(echoInterface());
  connection->activate();
  return connection;
}

// This is the floor for the IPC benchmarks: a message of the same 64-byte size goes raw over a
// socket pair, with no encoding or interface checks.
void BM_SocketPairRoundTrip(benchmark::State& state) {
  SeqpacketEcho pair;
  const char message[64] = {};
  for (auto _ : state) {
    if (!pair.roundTrip(message)) state.SkipWithError("round trip failed");
  }
}
// Real time is measured because the echoing happens on other threads.
BENCHMARK(BM_SocketPairRoundTrip)->UseRealTime();

// Listener and connection are set up outside the timed loop, so each iteration measures one echo
// alone.
void BM_EchoOnOpenConnection(benchmark::State& state) {
  auto listener = echoListener();
  auto connection = open(listener);
  for (auto _ : state) {
    if (!echo(connection)) state.SkipWithError("echo failed");
  }
  connection->invalidate();
  listener->invalidate();
}
BENCHMARK(BM_EchoOnOpenConnection)->UseRealTime();

// Each iteration pays for a connection opened through the listener's endpoint, one echo and an
// invalidation, while the listener lives across all of them.
void BM_ConnectEchoInvalidate(benchmark::State& state) {
  auto listener = echoListener();
  for (auto _ : state) {
    auto connection = open(listener);
    if (!echo(connection)) state.SkipWithError("echo failed");
    connection->invalidate();
  }
  listener->invalidate();
}
BENCHMARK(BM_ConnectEchoInvalidate)->UseRealTime();

}  // namespace
