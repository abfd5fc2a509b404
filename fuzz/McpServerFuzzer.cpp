// Fuzzes the MCP server's reading and dispatch: each input is the whole
// standard input of one session, split into lines (single messages and
// batches), handed to a fresh server behind an in-memory transport.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/Methods.h"
#include "mcp/Server.h"
#include "mcp/Transport.h"

namespace {

using namespace orvane::mcp;

// Hands the input's lines to the server and checks that every answer is one
// line of JSON text.
class InMemoryTransport final : public Transport {
 public:
  explicit InMemoryTransport(std::string_view input) : input_(input) {}

  void connect(TransportEvents events) override {
    std::string_view rest = input_;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      events.line(std::string(rest.substr(0, end)));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    events.ended({});
  }

  void send(std::string message, std::function<void()> written) override {
    if (message.find('\n') != std::string_view::npos || !nlohmann::json::accept(message)) {
      std::fprintf(stderr, "the server wrote a line that is not one JSON text: %.*s\n",
                   static_cast<int>(message.size()), message.data());
      std::abort();
    }
    // The line is out: the server may read further.
    if (written) written();
  }

  void disconnect() override {}

 private:
  std::string_view input_;
};

// The typed methods decode their parameters and answer from them, so that
// both directions of the records' coding run; "test/echo" answers its raw
// parameters (data URLs included).
void addHandlers(Server& server) {
  server.withMethodHandler<ListTools>(
      [](ListTools::Parameters params, RequestContext) -> asio::awaitable<ListTools::Result> {
        co_return ListTools::Result{.tools = {Tool{.name = "echo"}}, .nextCursor = params.cursor};
      });
  server.withMethodHandler<CallTool>(
      [](CallTool::Parameters params, RequestContext) -> asio::awaitable<CallTool::Result> {
        co_return CallTool::Result{.content = {Content{.text = params.name}},
                                   .structuredContent = params.arguments};
      });
  server.withMethodHandler<ListResources>(
      [](ListResources::Parameters params,
         RequestContext) -> asio::awaitable<ListResources::Result> {
        co_return ListResources::Result{.resources = {}, .nextCursor = params.cursor};
      });
  server.withMethodHandler<ReadResource>(
      [](ReadResource::Parameters params, RequestContext) -> asio::awaitable<ReadResource::Result> {
        co_return ReadResource::Result{.contents = {ResourceContents{.uri = params.uri, .text = params.uri}}};
      });
  server.withMethodHandler<ResourceSubscribe>(
      [](ResourceSubscribe::Parameters, RequestContext) -> asio::awaitable<Empty> { co_return Empty{}; });
  server.withMethodHandler<ResourceUnsubscribe>(
      [](ResourceUnsubscribe::Parameters, RequestContext) -> asio::awaitable<Empty> {
        co_return Empty{};
      });
  server.withMethodHandler("test/echo", [](Value params, RequestContext) -> asio::awaitable<Value> {
    co_return params;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Server server(Server::Info{.name = "OrvaneMCP", .version = "0", .title = "Orvane"}, "fuzzing",
                Server::Capabilities{.tools = Server::Capabilities::Tools{.listChanged = false},
                                     .resources = Server::Capabilities::Resources{
                                         .subscribe = true, .listChanged = false}},
                Server::Configuration{.strict = true});
  addHandlers(server);
  server.start(std::make_shared<InMemoryTransport>(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  server.waitUntilCompleted();
  return 0;
}
