// The OrvaneMCP process from start to end, and the one owner of what it runs:
// the MCP server on standard input and output, the helper runtime its
// handlers share, and the executor. main() is its only caller.
#pragma once

#include <chrono>
#include <memory>

#include <asio/io_context.hpp>

#include "helper/runtime/MCPHelperRuntime.h"
#include "mcp/Server.h"
#include "mcp/StdioTransport.h"

namespace orvane {

// Serves until the input ends, then exits 0. Exits 1 with one diagnostic line
// when the server cannot start, or as soon as standard output is gone (the
// client closed its end, a full device): no answer can reach anyone then.
//
// SIGTERM and SIGINT, with which MCP clients stop a stdio server, keep their
// default action: the process ends at once and silently, and its parent sees
// that signal as the cause (a shell shows 143 or 130). Nothing the process
// holds needs more than the kernel's release of its descriptors and memory:
// it writes no file, and the app sees the connection close as for any client
// that goes away. So no handler is installed.
//
// main() blocks SIGPIPE before creating it, so that every thread of the
// process keeps it blocked and standard output is written without a guard
// per line; created on a thread that does not, it guards each line.
class MCPHelperProcess {
 public:
  // How long answers in flight may take once the input has ended: the app's
  // own time limit for a request. A client that no longer reads can keep the
  // process no longer than this.
  static constexpr std::chrono::seconds endOfInputBound{5};

  MCPHelperProcess() = default;
  ~MCPHelperProcess();  // shuts down what still runs
  MCPHelperProcess(const MCPHelperProcess&) = delete;
  MCPHelperProcess& operator=(const MCPHelperProcess&) = delete;

  // Runs the process to its end; returns the exit status.
  int run();

 private:
  // Builds the server on the main executor, draining it until built; the
  // part that runs on the shared pool runs on this thread, lent to it.
  std::shared_ptr<mcp::Server> buildServer();
  // Stops, in this order and once: the server (nothing is read, started or
  // written any more and the transport's threads have ended), the runtime
  // its handlers share, and the executor that everything ran on.
  void shutDown();

  asio::io_context mainExecutor_{1};
  std::shared_ptr<MCPHelperRuntime> runtime_;
  std::shared_ptr<mcp::StdioTransport> transport_;
  std::shared_ptr<mcp::Server> server_;
  bool shutDown_ = false;
};

}  // namespace orvane
