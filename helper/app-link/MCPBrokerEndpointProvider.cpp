#include "helper/app-link/MCPBrokerEndpointProvider.h"

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <string>
#include <utility>

#include "broker-vocabulary/MCPBrokerConstants.h"
#include "broker-vocabulary/MCPBrokerInterfaces.h"
#include "broker-vocabulary/MCPBrokerReplyGate.h"
#include "broker-vocabulary/MCPBrokerServiceProxy.h"
#include "helper/app-link/MCPXPCClientError.h"
#include "platform/support/Executor.h"

namespace orvane {

namespace {

using Endpoint = MCPBrokerService::Endpoint;
using Gate = MCPBrokerReplyGate<Endpoint>;

std::exception_ptr appNotRunning() { return std::make_exception_ptr(MCPXPCClientError::appNotRunning()); }

// What the broker's answer means: an endpoint wins over any error sent beside
// it; a refusal of the helper is a protocol violation; anything else (another
// code, or nothing at all) means there is no app to reach.
Gate::Result outcomeOf(Endpoint endpoint, const MCPBrokerService::Error& error) {
  if (endpoint) return endpoint;
  if (error && error->code() == MCPBrokerErrorCode::unauthorized) {
    return std::make_exception_ptr(MCPXPCClientError::protocolViolation());
  }
  return appNotRunning();
}

// Ends the wait with appNotRunning once the limit has passed. A lookup that
// ends earlier cancels the timer with its gate's resolution, so that neither
// outlives the lookup.
void armLimit(const std::shared_ptr<Gate>& gate, MCPBrokerEndpointProvider::Limit limit) {
  gate->armLimit(support::sharedExecutor(), std::chrono::duration_cast<asio::steady_timer::duration>(limit),
                 [gate] { gate->resolve(appNotRunning()); });
}

// One lookup on a connection of its own; runs on the shared executor.
asio::awaitable<Endpoint> lookUp(MCPBrokerEndpointProvider::ConnectionFactory connectionFactory,
                                 MCPBrokerEndpointProvider::Limit limit) {
  // co_spawn starts this inline when the caller's strand runs on a thread of
  // the shared pool, which would keep that strand busy; continue afresh.
  auto leave = asio::post(support::sharedExecutor(), asio::use_awaitable);
  co_await std::move(leave);

  const std::shared_ptr<ipc::Connection> connection = connectionFactory();
  connection->setRemoteObjectInterface(MCPBrokerInterfaces::service());
  connection->activate();

  // The reply, the proxy's error handler and the limit each hold the gate;
  // the first of them decides the outcome.
  auto ask = [connection, limit](auto continuation) {
    auto gate = std::make_shared<Gate>(std::move(continuation));
    armLimit(gate, limit);
    auto broker = MCPBrokerServiceProxy::from(
        connection->remoteObjectProxy([gate](const ipc::ConnectionError&) { gate->resolve(appNotRunning()); }));
    if (!broker) return gate->resolve(appNotRunning());
    broker->template call<&MCPBrokerService::currentAppEndpoint>([gate](Endpoint endpoint, MCPBrokerService::Error error) {
      gate->resolve(outcomeOf(std::move(endpoint), error));
    });
  };
  auto answer = asio::async_initiate<decltype(asio::use_awaitable), Gate::Signature>(std::move(ask),
                                                                                   asio::use_awaitable);
  Endpoint endpoint;
  std::exception_ptr failure;
  try {
    endpoint = co_await std::move(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever the outcome, nothing of the lookup stays connected to the broker.
  connection->invalidate();
  if (failure) std::rethrow_exception(failure);
  co_return endpoint;
}

}  // namespace

MCPBrokerEndpointProvider::ConnectionFactory MCPBrokerEndpointProvider::defaultConnectionFactory() {
  return [] { return ipc::Connection::create(std::string(MCPBrokerConstants::serviceName)); };
}

MCPBrokerEndpointProvider::MCPBrokerEndpointProvider(ConnectionFactory connectionFactory, Limit lookupLimit)
    : connectionFactory_(std::move(connectionFactory)), lookupLimit_(lookupLimit) {}

asio::awaitable<Endpoint> MCPBrokerEndpointProvider::currentEndpoint() {
  // Leave the caller's executor, which may be an actor's strand: the lookup
  // runs as a task of its own on the shared executor, and the caller resumes
  // on its own executor when it ends.
  auto lookup = asio::co_spawn(support::sharedExecutor(), lookUp(connectionFactory_, lookupLimit_),
                               asio::use_awaitable);
  Endpoint endpoint = co_await std::move(lookup);
  co_return endpoint;
}

}  // namespace orvane
