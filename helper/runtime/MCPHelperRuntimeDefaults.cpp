// The runtime's production parts: the XPC client as its client, and the
// broker lookup as its availability probe.
#include <utility>

#include "helper/app-link/MCPBrokerEndpointProvider.h"
#include "helper/app-link/MCPXPCClient.h"
#include "helper/identity/MCPHelperCredentials.h"
#include "helper/runtime/MCPHelperRuntime.h"

namespace orvane {
namespace {

// The runtime's client served by MCPXPCClient, always with its default timeout.
class XPCRuntimeClient final : public MCPHelperRuntimeClient {
 public:
  explicit XPCRuntimeClient(std::shared_ptr<MCPXPCClient> client) : client_(std::move(client)) {}

  asio::awaitable<MCPXPCClientAuthorization> connect() override { return client_->connect(); }

  asio::awaitable<Data> perform(std::string action, Data payloadJSON, std::stop_token cancellation) override {
    return client_->perform(std::move(action), std::move(payloadJSON), std::nullopt, std::move(cancellation));
  }

  asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> subscribeStatus(MCPXPCClient::EventHandler handler,
                                                                             std::stop_token cancellation) override {
    return client_->subscribeStatus(std::nullopt, std::move(handler), std::move(cancellation));
  }

 private:
  const std::shared_ptr<MCPXPCClient> client_;
};

}  // namespace

MCPHelperRuntime::ClientFactory MCPHelperRuntime::defaultClientFactory() {
  return []() -> std::shared_ptr<MCPHelperRuntimeClient> {
    auto credentials = std::make_shared<MCPHelperCredentials>(&MCPHelperCredentials::defaultParentIdentity);
    auto endpointProvider = std::make_shared<MCPBrokerEndpointProvider>();
    // The close handler does nothing: the runtime learns that the app closed
    // the connection from the next call that fails.
    return std::make_shared<XPCRuntimeClient>(MCPXPCClient::create(
        std::move(endpointProvider), std::move(credentials), MCPXPCClient::kDefaultTimeout, [](MCPXPCCloseReason) {}));
  };
}

MCPHelperRuntime::AvailabilityProbe MCPHelperRuntime::defaultAvailabilityProbe() {
  return []() -> asio::awaitable<bool> {
    auto provider = std::make_shared<MCPBrokerEndpointProvider>();
    bool available = false;
    try {
      auto lookup = provider->currentEndpoint();
      // The endpoint itself is dropped at once.
      available = (co_await std::move(lookup)) != nullptr;
    } catch (...) {
    }
    co_return available;
  };
}

}  // namespace orvane
