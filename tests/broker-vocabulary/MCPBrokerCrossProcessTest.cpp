// The vocabulary across two processes: a peer serves MCPBrokerService through
// the exported-object adapter; this process calls it through the typed proxy.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <variant>

#include "broker-vocabulary/MCPBrokerConstants.h"
#include "broker-vocabulary/MCPBrokerInterfaces.h"
#include "broker-vocabulary/MCPBrokerServiceProxy.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane {
namespace {

using testing::ChildProcess;
using testing::kWaitBound;

// Initialised before any test runs, so XDG_RUNTIME_DIR names the shared runtime directory before a
// peer starts or a connection is created.
const auto& kRuntimeDirectory = testing::processRuntimeDirectory();

// currentAppEndpoint's reply: an endpoint and an error arrive together in one reply.
struct EndpointOutcome {
  MCPBrokerService::Endpoint endpoint;
  MCPBrokerService::Error error;
};
// A reply, or the error handler's code.
template <class T>
using Outcome = std::variant<T, ipc::ConnectionErrorCode>;

// Starts the peer program with a broker error code and connects to its service by name; the
// destructor closes the connection, closes the peer's input and expects it to exit within
// kWaitBound.
class Peer {
 public:
  explicit Peer(MCPBrokerErrorCode code)
      : process_({.arguments = {ORVANE_TEST_VOCABULARY_PEER, std::to_string(rawValue(code))},
                  .environment = {"XDG_RUNTIME_DIR=" + kRuntimeDirectory.string()}}) {
    // Connecting only after "ready" means the peer is serving before the first message is sent.
    EXPECT_EQ(process_.readLine(), "ready");
    connection_ = ipc::Connection::create(std::string(MCPBrokerConstants::serviceName));
    connection_->setRemoteObjectInterface(MCPBrokerInterfaces::service());
    connection_->activate();
  }
  ~Peer() {
    connection_->invalidate();
    process_.closeInput();
    EXPECT_TRUE(process_.waitExit().has_value());
  }

  template <class T, class Call>
  Outcome<T> call(Call&& call) {
    // The promise and flag are shared so they outlive this call if a handler runs late; the flag
    // is needed because the reply and error handlers can both fire, and a second set_value would
    // throw.
    auto promise = std::make_shared<std::promise<Outcome<T>>>();
    auto future = promise->get_future();
    auto once = std::make_shared<std::once_flag>();
    auto settle = [promise, once](Outcome<T> outcome) {
      std::call_once(*once, [&] { promise->set_value(std::move(outcome)); });
    };
    auto service = MCPBrokerServiceProxy::from(
        connection_->remoteObjectProxy([settle](const ipc::ConnectionError& error) { settle(error.code()); }));
    EXPECT_NE(service, nullptr);
    // A connection error code stands in for the missing proxy, so the caller's holds_alternative
    // check fails instead of dereferencing null.
    if (!service) return ipc::ConnectionErrorCode::messageInvalid;
    call(*service, settle);
    EXPECT_EQ(future.wait_for(kWaitBound), std::future_status::ready);
    return future.get();
  }

  Outcome<MCPBrokerService::Error> unregister() {
    return call<MCPBrokerService::Error>([](const MCPBrokerServiceProxy& service, auto settle) {
      service.call<&MCPBrokerService::unregisterAppEndpoint>([settle](MCPBrokerService::Error error) { settle(error); });
    });
  }
  Outcome<MCPBrokerService::Error> registerEndpoint(MCPBrokerService::Endpoint endpoint) {
    // Capturing endpoint by reference holds only because call invokes this lambda before
    // registerEndpoint returns.
    return call<MCPBrokerService::Error>([&](const MCPBrokerServiceProxy& service, auto settle) {
      service.call<&MCPBrokerService::registerAppEndpoint>(endpoint, [settle](MCPBrokerService::Error error) { settle(error); });
    });
  }
  Outcome<EndpointOutcome> current() {
    return call<EndpointOutcome>([](const MCPBrokerServiceProxy& service, auto settle) {
      service.call<&MCPBrokerService::currentAppEndpoint>([settle](MCPBrokerService::Endpoint endpoint, MCPBrokerService::Error error) {
        settle(EndpointOutcome{std::move(endpoint), std::move(error)});
      });
    });
  }

 private:
  ChildProcess process_;
  std::shared_ptr<ipc::Connection> connection_;
};

TEST(MCPBrokerCrossProcessTest, EveryErrorCodeCrossesIntact) {
  // Raw values 1 to 4 are each a valid code, so brokerErrorCode never yields empty here; each code
  // gets a fresh peer.
  for (std::int64_t raw = 1; raw <= 4; ++raw) {
    SCOPED_TRACE(raw);
    const auto code = *brokerErrorCode(raw);
    Peer peer(code);

    const auto current = peer.current();
    ASSERT_TRUE(std::holds_alternative<EndpointOutcome>(current));
    // The peer replies with only an error: no endpoint, and the error's code is the one it was
    // started with.
    EXPECT_EQ(std::get<EndpointOutcome>(current).endpoint, nullptr);
    ASSERT_NE(std::get<EndpointOutcome>(current).error, nullptr);
    EXPECT_EQ(std::get<EndpointOutcome>(current).error->code(), code);

    const auto unregistered = peer.unregister();
    ASSERT_TRUE(std::holds_alternative<MCPBrokerService::Error>(unregistered));
    ASSERT_NE(std::get<MCPBrokerService::Error>(unregistered), nullptr);
    EXPECT_EQ(std::get<MCPBrokerService::Error>(unregistered)->code(), code);
  }
}

// Accepts and counts connections, signalling the first.
class CountingDelegate final : public ipc::ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>&) override {
    // call_once signals only the first connection; returning false then refuses it, since the test
    // needs only proof that the connection reached this listener.
    std::call_once(first_, [this] { accepted.set_value(); });
    return false;
  }
  std::promise<void> accepted;

 private:
  std::once_flag first_;
};

TEST(MCPBrokerCrossProcessTest, AnEndpointMakesTheRoundTripAndStillConnects) {
  auto listener = ipc::Listener::anonymous();
  auto delegate = std::make_shared<CountingDelegate>();
  auto accepted = delegate->accepted.get_future();
  listener->setDelegate(delegate);
  listener->activate();

  // Although started with registrationConflict, the peer is expected to accept the registration
  // with no error and then return the registered endpoint.
  Peer peer(MCPBrokerErrorCode::registrationConflict);
  const auto registered = peer.registerEndpoint(listener->endpoint());
  ASSERT_TRUE(std::holds_alternative<MCPBrokerService::Error>(registered));
  EXPECT_EQ(std::get<MCPBrokerService::Error>(registered), nullptr);

  const auto current = peer.current();
  ASSERT_TRUE(std::holds_alternative<EndpointOutcome>(current));
  const auto endpoint = std::get<EndpointOutcome>(current).endpoint;
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(std::get<EndpointOutcome>(current).error, nullptr);

  // Connecting through the endpoint that came back shows it still reaches the live listener after
  // the round trip.
  auto connection = ipc::Connection::create(endpoint);
  connection->activate();
  EXPECT_EQ(accepted.wait_for(kWaitBound), std::future_status::ready);
  connection->invalidate();
  listener->invalidate();
}

}  // namespace
}  // namespace orvane
