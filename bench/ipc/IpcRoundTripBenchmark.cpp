// Round trips through the IPC layer within one process, against the floor of
// a bare socket pair: one echo on an open connection, and connect + echo +
// invalidate through an anonymous listener's endpoint.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/ipc/Coder.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Decoder.h"
#include "platform/ipc/Listener.h"

namespace {

using namespace orvane::ipc;

class Text final : public Archivable {
 public:
  static constexpr std::string_view kClassName = "BenchText";
  explicit Text(std::string text) : text_(std::move(text)) {}
  std::string_view archiveClassName() const override { return kClassName; }
  void encode(Coder& coder) const override { coder.encodeString("text", text_); }
  static std::shared_ptr<const Text> decode(Decoder& decoder) {
    auto text = decoder.decodeString("text");
    return text ? std::make_shared<Text>(std::move(*text)) : nullptr;
  }

 private:
  std::string text_;
};

std::shared_ptr<const Interface> echoInterface() {
  static const auto interface = [] {
    auto created = std::make_shared<Interface>("BenchEcho");
    created->addMethod("echo:withReply:", {ValueClasses::of<Text>()}, {ValueClasses::of<Text>()});
    return created;
  }();
  return interface;
}

class Echo final : public ExportedObject {
 public:
  void handle(std::string_view, Values arguments, ReplyFunction reply) override {
    reply(std::move(arguments));
  }
};

class EchoDelegate final : public ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    connection->setExportedInterface(echoInterface());
    connection->setExportedObject(std::make_shared<Echo>());
    connection->activate();
    return true;
  }
};

const Value& payload() {
  static const Value text = std::make_shared<Text>(std::string(64, 'x'));
  return text;
}

bool echo(const std::shared_ptr<Connection>& connection) {
  std::promise<bool> done;
  auto future = done.get_future();
  auto settled = std::make_shared<std::once_flag>();
  auto settle = [&done, settled](bool ok) { std::call_once(*settled, [&] { done.set_value(ok); }); };
  connection->remoteObjectProxy([settle](const ConnectionError&) { settle(false); })
      .invoke("echo:withReply:", {payload()}, [settle](Values) { settle(true); });
  return future.get();
}

std::shared_ptr<Listener> echoListener() {
  auto listener = Listener::anonymous();
  listener->setDelegate(std::make_shared<EchoDelegate>());
  listener->activate();
  return listener;
}

std::shared_ptr<Connection> open(const std::shared_ptr<Listener>& listener) {
  auto connection = Connection::create(listener->endpoint());
  connection->setRemoteObjectInterface(echoInterface());
  connection->activate();
  return connection;
}

void BM_SocketPairRoundTrip(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
  std::thread echoer([fd = fds[1]] {
    char buffer[256];
    ssize_t count;
    while ((count = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) ::send(fd, buffer, count, 0);
  });
  char message[64] = {};
  char answer[256];
  for (auto _ : state) {
    ::send(fds[0], message, sizeof(message), 0);
    benchmark::DoNotOptimize(::recv(fds[0], answer, sizeof(answer), 0));
  }
  ::shutdown(fds[0], SHUT_RDWR);
  echoer.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_SocketPairRoundTrip)->UseRealTime();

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
