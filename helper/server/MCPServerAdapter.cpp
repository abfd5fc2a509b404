/*
 * Builds the helper's MCP server. configuredServer declares subscribable resources and fixed tool
 * and resource lists, creates the strict server with name, version, title and instructions, then
 * registers the tool handlers before the resource handlers. makeServer runs that construction on
 * the shared executor and hands the finished server to the awaiting caller. Each handler captures
 * the runtime, so the runtime lives as long as the server keeps its handlers.
 */
#include "helper/server/MCPServerAdapter.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "helper/server/MCPResourceAdapter.h"
#include "helper/server/MCPToolAdapter.h"
#include "platform/support/Executor.h"

namespace orvane {
namespace {

std::shared_ptr<mcp::Server> configuredServer(const std::shared_ptr<MCPHelperRuntime>& runtime) {
  mcp::Server::Capabilities capabilities;
  // subscribe is true because registerHandlers below adds "resources/subscribe"; listChanged is
  // false because neither list is ever changed.
  capabilities.resources = mcp::Server::Capabilities::Resources{.subscribe = true,
                                                                .listChanged = false};
  capabilities.tools = mcp::Server::Capabilities::Tools{.listChanged = false};

  auto server = std::make_shared<mcp::Server>(
      mcp::Server::Info{.name = MCPServerAdapter::kName,
                        .version = MCPServerAdapter::serverVersion(),
                        .title = MCPServerAdapter::kTitle},
      MCPServerAdapter::kInstructions, capabilities, mcp::Server::Configuration{.strict = true});

  // The catalogue never changes: encoded once, when first asked for, and
  // answered from its text.
  server->withConstantResult<mcp::ListTools>(&MCPToolAdapter::toolListResult);
  server->withMethodHandler<mcp::CallTool>(
      [runtime](mcp::CallTool::Parameters parameters, mcp::RequestContext context) {
        // The request's stop token is moved on, so cancelling this request reaches the app request
        // in flight.
        return MCPToolAdapter::handleToolCall(std::move(parameters), runtime, std::move(context.stopToken));
      });
  MCPResourceAdapter::registerHandlers(server, runtime);
  return server;
}

}  // namespace

asio::awaitable<std::shared_ptr<mcp::Server>> MCPServerAdapter::makeServer(std::shared_ptr<MCPHelperRuntime> runtime) {
  // The build runs as its own coroutine on the shared executor; awaiting it resumes the caller
  // once the server is ready.
  auto building = asio::co_spawn(
      support::sharedExecutor(),
      [runtime = std::move(runtime)]() -> asio::awaitable<std::shared_ptr<mcp::Server>> {
        co_return configuredServer(runtime);
      },
      asio::use_awaitable);
  co_return co_await std::move(building);
}

}  // namespace orvane
