// OrvaneMCP: the MCP helper that an MCP client starts over standard input and
// output. Builds the server, serves until the input ends, then exits 0; exits
// 1 with one diagnostic line when the server cannot start.
#include <cstdlib>
#include <exception>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "helper/server/MCPDiagnostics.h"
#include "helper/server/MCPServerAdapter.h"
#include "mcp/StdioTransport.h"

namespace {

// The server and its transport, created once and never released before
// exit: both ends of the entry are explicit exits.
struct Held {
  std::shared_ptr<orvane::mcp::Server> server;
  std::shared_ptr<orvane::mcp::StdioTransport> transport;
};
Held* const held = new Held;

[[noreturn]] void failToStart(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    orvane::MCPDiagnostics::report(exception.what());
  } catch (...) {
    orvane::MCPDiagnostics::report("The server could not be started.");
  }
  std::exit(EXIT_FAILURE);
}

asio::awaitable<void> serve() {
  held->server = co_await orvane::MCPServerAdapter::makeServer();
  held->transport = std::make_shared<orvane::mcp::StdioTransport>(0, 1);
  try {
    held->server->start(held->transport);
  } catch (...) {
    failToStart(std::current_exception());
  }
  held->server->waitUntilCompleted();
  held->server->stop();
  std::exit(EXIT_SUCCESS);
}

}  // namespace

int main() {
  // The main executor: the main thread drains it until one of the exits.
  asio::io_context mainExecutor(1);
  asio::co_spawn(mainExecutor, serve(), [](std::exception_ptr error) {
    if (error) failToStart(error);
  });
  mainExecutor.run();
  return EXIT_FAILURE;  // Not reached: serve() always exits.
}
