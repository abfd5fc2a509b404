// The whole helper in this process: the server that makeServer() builds, on
// pipes that the test drives as an MCP client does, with a runtime over the
// fake app client behind it and standard error captured line by line.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helper/runtime/MCPHelperRuntime.h"
#include "mcp/Server.h"
#include "mcp/Value.h"
#include "tests/helper/runtime/FakeRuntimeClient.h"
#include "tests/support/LineReader.h"

namespace orvane::testing {

class InProcessHelper {
 public:
  // Built, started and initialised, over the fake app client, or over the
  // clients that `clients` makes (such as the real XPC client).
  InProcessHelper();
  explicit InProcessHelper(MCPHelperRuntime::ClientFactory clients);
  // Stops the server, then the runtime.
  ~InProcessHelper();
  InProcessHelper(const InProcessHelper&) = delete;
  InProcessHelper& operator=(const InProcessHelper&) = delete;

  FakeRuntimeClient& app() { return *factory_.client; }
  int clientsMade() const { return *factory_.calls; }
  // What the availability probe answers, and how often it was asked.
  std::atomic<bool> appAvailable{true};
  std::atomic<int> probes{0};

  // Sends a request with the next identifier; returns that identifier.
  int send(std::string_view method, const mcp::Value& params);
  // The answer to the request, keeping the notifications read before it;
  // throws on an answer to any other request.
  mcp::Value answer(int id);
  mcp::Value call(std::string_view method, const mcp::Value& params) { return answer(send(method, params)); }
  void sendLine(std::string_view line);

  // The next line of output, decoded; fails the wait after the bound.
  mcp::Value nextMessage();
  // Notifications read so far and not yet taken.
  std::vector<mcp::Value> takeNotifications();

  // Diagnostic lines written to standard error since the last call, each
  // with its line feed.
  std::vector<std::string> takeDiagnostics();

  // Ends the input, waits until every request in flight is done and returns
  // the messages written after those already read.
  std::vector<mcp::Value> finish();

 private:
  FakeClientFactory factory_;
  std::shared_ptr<MCPHelperRuntime> runtime_;
  std::shared_ptr<mcp::Server> server_;
  int nextId_ = 1;
  int inputWrite_ = -1, inputRead_ = -1, outputWrite_ = -1, outputRead_ = -1;
  int diagnostics_ = -1, savedStandardError_ = -1;
  LineReader output_;
  std::vector<mcp::Value> notifications_;
};

}  // namespace orvane::testing
