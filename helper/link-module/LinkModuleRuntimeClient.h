// The runtime's client served by the app link module through its C table:
// the module's XPC client with the parent process's credentials and the
// broker. Made by the helper's default client factory.
#pragma once

#include <memory>

#include "helper/link-module/LinkModuleInterface.h"
#include "helper/runtime/MCPHelperRuntimeClient.h"

namespace orvane {

// Completions arrive on the module's threads and resume the caller on its own
// executor; status events are handed over on the module's thread. Errors are
// rethrown as the module's client raised them: MCPXPCClientError,
// support::CancellationError, or std::runtime_error with the description of
// any other.
class LinkModuleRuntimeClient final : public MCPHelperRuntimeClient {
 public:
  // Creates the module's client; throws what its creation raised.
  explicit LinkModuleRuntimeClient(const orvane_link_module_table& module);
  ~LinkModuleRuntimeClient() override;
  LinkModuleRuntimeClient(const LinkModuleRuntimeClient&) = delete;
  LinkModuleRuntimeClient& operator=(const LinkModuleRuntimeClient&) = delete;

  asio::awaitable<MCPXPCClientAuthorization> connect() override;
  asio::awaitable<Data> perform(std::string action, Data payloadJSON, std::stop_token cancellation) override;
  asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> subscribeStatus(MCPXPCClient::EventHandler handler,
                                                                             std::stop_token cancellation) override;

  // The module's broker lookup: true when it gives an endpoint.
  static asio::awaitable<bool> isAppAvailable(const orvane_link_module_table& module);

 private:
  const orvane_link_module_table& module_;
  orvane_link_client* const client_;
};

}  // namespace orvane
