/*
 * Passes each call straight to the held XPC client; where the XPC client takes its own per-call
 * timeout, an empty optional is given, so every call runs with that client's default timeout.
 */
#include "helper/runtime/MCPXPCRuntimeClient.h"

#include <optional>
#include <utility>

namespace orvane {

asio::awaitable<MCPXPCClientAuthorization> MCPXPCRuntimeClient::connect() { return client_->connect(); }

asio::awaitable<Data> MCPXPCRuntimeClient::perform(std::string action, Data payloadJSON, std::stop_token cancellation) {
  // The cancellation token goes through unchanged, so it ends the wait for the app's reply.
  return client_->perform(std::move(action), std::move(payloadJSON), std::nullopt, std::move(cancellation));
}

asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> MCPXPCRuntimeClient::subscribeStatus(
    MCPXPCClient::EventHandler handler, std::stop_token cancellation) {
  return client_->subscribeStatus(std::nullopt, std::move(handler), std::move(cancellation));
}

}  // namespace orvane
