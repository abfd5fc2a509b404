// The runtime's client served by the app link module through its C table:
// the module's XPC client with the parent process's credentials and the
// broker. Offers the runtime's production parts, which the server hands to
// the runtime; tests make it over a table of their own.
#pragma once

#include <memory>
#include <string_view>

#include "helper/link-module/LinkModuleInterface.h"
#include "helper/runtime/MCPHelperRuntime.h"
#include "helper/runtime/MCPHelperRuntimeClient.h"

namespace orvane {

// Completions arrive on the module's threads and resume the caller on its own
// executor; status events are handed over on the module's thread. Errors are
// rethrown as the module's client raised them: MCPXPCClientError,
// support::CancellationError, or std::runtime_error with the description of
// any other.
class LinkModuleRuntimeClient final : public MCPHelperRuntimeClient {
 public:
  // Takes one complete diagnostic line: about a module that cannot be loaded,
  // or what the module's client says beside its errors. Any thread.
  using Report = void (*)(std::string_view line);

  // The runtime's parts over the module of this build (LinkModuleLoader::
  // shared()), loaded by the first call that needs it, never before. A module
  // that cannot be loaded is reported on each call that needs it; the
  // factory then throws LinkModuleError, the probe answers false.
  //
  // The factory's client: the module's XPC client with the parent process's
  // credentials, the broker as its endpoint provider, a 5-second timeout and
  // a close handler that does nothing.
  static MCPHelperRuntime::ClientFactory factory(Report report);
  // One fresh broker lookup per call: true when it gives an endpoint.
  static MCPHelperRuntime::AvailabilityProbe availabilityProbe(Report report);

  // Creates the module's client, whose diagnostics go to `report`; throws
  // what its creation raised.
  LinkModuleRuntimeClient(const orvane_link_module_table& module, Report report);
  ~LinkModuleRuntimeClient() override;
  LinkModuleRuntimeClient(const LinkModuleRuntimeClient&) = delete;
  LinkModuleRuntimeClient& operator=(const LinkModuleRuntimeClient&) = delete;

  asio::awaitable<MCPXPCClientAuthorization> connect() override;
  asio::awaitable<Data> perform(std::string action, Data payloadJSON, std::stop_token cancellation) override;
  asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> subscribeStatus(
      MCPXPCClientSubscription::EventHandler handler, std::stop_token cancellation) override;

 private:
  const orvane_link_module_table& module_;
  orvane_link_client* const client_;
};

}  // namespace orvane
