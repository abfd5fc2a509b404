// The runtime's production parts: the app link module's XPC client as its
// client, and the module's broker lookup as its availability probe. The
// module is loaded on the first call that needs either, never at start.
#include <exception>
#include <memory>

#include "helper/link-module/LinkModuleLoader.h"
#include "helper/link-module/LinkModuleRuntimeClient.h"
#include "helper/runtime/MCPHelperRuntime.h"
#include "helper/server/MCPDiagnostics.h"

namespace orvane {
namespace {

// The loaded module; a module that cannot be loaded is reported on standard
// error each time and thrown (LinkModuleError).
const orvane_link_module_table& linkModule() {
  try {
    return LinkModuleLoader::shared();
  } catch (const LinkModuleError& error) {
    MCPDiagnostics::report(error.what());
    throw;
  }
}

}  // namespace

MCPHelperRuntime::ClientFactory MCPHelperRuntime::defaultClientFactory() {
  return []() -> std::shared_ptr<MCPHelperRuntimeClient> {
    return std::make_shared<LinkModuleRuntimeClient>(linkModule());
  };
}

MCPHelperRuntime::AvailabilityProbe MCPHelperRuntime::defaultAvailabilityProbe() {
  return []() -> asio::awaitable<bool> {
    const orvane_link_module_table* module = nullptr;
    try {
      module = &linkModule();
    } catch (const LinkModuleError&) {
      co_return false;
    }
    auto probing = LinkModuleRuntimeClient::isAppAvailable(*module);
    co_return co_await std::move(probing);
  };
}

}  // namespace orvane
