// The runtime's production parts: the XPC client as its client, and the
// broker lookup as its availability probe.
#include <utility>

#include "helper/app-link/MCPBrokerEndpointProvider.h"
#include "helper/app-link/MCPXPCClient.h"
#include "helper/identity/MCPHelperCredentials.h"
#include "helper/runtime/MCPHelperRuntime.h"
#include "helper/runtime/MCPXPCRuntimeClient.h"

namespace orvane {

MCPHelperRuntime::ClientFactory MCPHelperRuntime::defaultClientFactory() {
  return []() -> std::shared_ptr<MCPHelperRuntimeClient> {
    auto credentials = std::make_shared<MCPHelperCredentials>(&MCPHelperCredentials::defaultParentIdentity);
    auto endpointProvider = std::make_shared<MCPBrokerEndpointProvider>();
    // The close handler does nothing: the runtime learns that the app closed
    // the connection from the next call that fails.
    return std::make_shared<MCPXPCRuntimeClient>(MCPXPCClient::create(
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
