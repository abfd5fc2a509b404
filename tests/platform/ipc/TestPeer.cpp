// The other process of the IPC layer's tests. Modes:
//   serve <service>            serve TestService at the service's address
//   anonymous <rendezvous>     serve TestService on an anonymous listener and
//                              register its endpoint at the rendezvous service
//   call-endpoint <rendezvous> fetch the endpoint from the rendezvous, connect
//                              through it and print what identify: answers
//   call-service <service>     print what identify: answers at the service
// Serving modes print "ready <pid> <LISTEN_PID or ->" once serving and exit
// when their standard input ends. Calling modes print
// "identity <serverPid> <peerPid> <peerUid>" or "error <text>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "tests/platform/ipc/TestService.h"

namespace {

using namespace orvane::ipc;
using namespace orvane::ipc::testing;

void waitForEndOfInput() {
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
  }
}

void printReady() {
  const char* listenPid = std::getenv("LISTEN_PID");
  std::printf("ready %d %s\n", static_cast<int>(::getpid()), listenPid ? listenPid : "-");
  std::fflush(stdout);
}

// One call with a reply; the values, or none when the error handler ran or
// the bound passed.
std::optional<Values> call(const std::shared_ptr<Connection>& connection, const std::string& selector,
                           Values arguments) {
  auto promise = std::make_shared<std::promise<std::optional<Values>>>();
  auto settled = std::make_shared<std::once_flag>();
  auto settle = [promise, settled](std::optional<Values> result) {
    std::call_once(*settled, [&] { promise->set_value(std::move(result)); });
  };
  auto future = promise->get_future();
  connection->remoteObjectProxy([settle](const ConnectionError&) { settle(std::nullopt); })
      .invoke(selector, std::move(arguments), [settle](Values values) { settle(std::move(values)); });
  if (future.wait_for(kGenerousBound) != std::future_status::ready) return std::nullopt;
  return future.get();
}

std::shared_ptr<Connection> connect(std::shared_ptr<Connection> connection) {
  connection->setRemoteObjectInterface(testServiceInterface());
  connection->activate();
  return connection;
}

int printIdentity(const std::shared_ptr<Connection>& connection) {
  const auto values = call(connection, "identify:", {});
  connection->invalidate();
  const auto identity = values ? valueAs<TestIdentity>(values->at(0)) : nullptr;
  if (!identity) {
    std::printf("error identify failed\n");
    return 1;
  }
  std::printf("identity %lld %lld %lld\n", static_cast<long long>(identity->serverPid),
              static_cast<long long>(identity->peerPid), static_cast<long long>(identity->peerUid));
  return 0;
}

std::shared_ptr<Listener> serve(std::shared_ptr<Listener> listener) {
  listener->setDelegate(
      std::make_shared<TestDelegate>(std::make_shared<EndpointSlot>(), std::make_shared<Events>()));
  listener->activate();
  return listener;
}

int run(const std::string& mode, const std::string& name) {
  if (mode == "serve") {
    auto listener = serve(Listener::service(name));
    printReady();
    waitForEndOfInput();
    return 0;
  }
  if (mode == "anonymous") {
    auto listener = serve(Listener::anonymous());
    auto rendezvous = connect(Connection::create(name));
    if (!call(rendezvous, "registerEndpoint:withReply:", {listener->endpoint()})) {
      std::printf("error register failed\n");
      return 1;
    }
    printReady();
    waitForEndOfInput();
    return 0;
  }
  if (mode == "call-endpoint") {
    auto rendezvous = connect(Connection::create(name));
    const auto values = call(rendezvous, "fetchEndpoint:", {});
    rendezvous->invalidate();
    const auto endpoint = values ? valueAs<ListenerEndpoint>(values->at(0)) : nullptr;
    if (!endpoint) {
      std::printf("error no endpoint\n");
      return 1;
    }
    return printIdentity(connect(Connection::create(endpoint)));
  }
  if (mode == "call-service") return printIdentity(connect(Connection::create(name)));
  std::printf("error unknown mode\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  try {
    const int status = run(argv[1], argv[2]);
    std::fflush(stdout);
    return status;
  } catch (const std::exception& error) {
    std::printf("error %s\n", error.what());
    std::fflush(stdout);
    return 1;
  }
}
