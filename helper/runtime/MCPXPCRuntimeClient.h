// The runtime's client served by the XPC client: every request and
// subscription with the client's default timeout. Made by the runtime's
// default client factory, and by anyone who puts an XPC client of their own
// (another app endpoint, other credentials) behind a runtime.
#pragma once

#include <memory>

#include "helper/app-link/MCPXPCClient.h"
#include "helper/runtime/MCPHelperRuntimeClient.h"

namespace orvane {

class MCPXPCRuntimeClient final : public MCPHelperRuntimeClient {
 public:
  explicit MCPXPCRuntimeClient(std::shared_ptr<MCPXPCClient> client) : client_(std::move(client)) {}

  asio::awaitable<MCPXPCClientAuthorization> connect() override;
  asio::awaitable<Data> perform(std::string action, Data payloadJSON, std::stop_token cancellation) override;
  asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> subscribeStatus(MCPXPCClient::EventHandler handler,
                                                                             std::stop_token cancellation) override;

 private:
  const std::shared_ptr<MCPXPCClient> client_;
};

}  // namespace orvane
