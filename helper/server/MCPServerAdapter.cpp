#include "helper/server/MCPServerAdapter.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "helper/server/MCPToolAdapter.h"
#include "platform/bundle/Bundle.h"
#include "platform/support/Executor.h"

namespace orvane {
namespace {

std::unique_ptr<mcp::Server> configuredServer() {
  mcp::Server::Capabilities capabilities;
  capabilities.resources = mcp::Server::Capabilities::Resources{.subscribe = true,
                                                                .listChanged = false};
  capabilities.tools = mcp::Server::Capabilities::Tools{.listChanged = false};

  auto server = std::make_unique<mcp::Server>(
      mcp::Server::Info{.name = MCPServerAdapter::kName,
                        .version = MCPServerAdapter::serverVersion(),
                        .title = MCPServerAdapter::kTitle},
      MCPServerAdapter::kInstructions, capabilities, mcp::Server::Configuration{.strict = true});

  server->withMethodHandler<mcp::ListTools>(
      [](mcp::ListTools::Parameters parameters, mcp::RequestContext) {
        return MCPToolAdapter::toolList(std::move(parameters));
      });
  return server;
}

}  // namespace

std::string MCPServerAdapter::serverVersion() {
  return serverVersion(bundle::Bundle::main().infoDictionary());
}

std::string MCPServerAdapter::serverVersion(const bundle::InfoDictionary& infoDictionary) {
  return infoDictionary.string(kVersionKey).value_or(kFallbackVersion);
}

asio::awaitable<std::unique_ptr<mcp::Server>> MCPServerAdapter::makeServer() {
  co_return co_await asio::co_spawn(
      support::sharedExecutor(),
      []() -> asio::awaitable<std::unique_ptr<mcp::Server>> { co_return configuredServer(); },
      asio::use_awaitable);
}

}  // namespace orvane
