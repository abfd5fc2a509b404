/*
 * Runs the helper's server in this process on two pipes, one for input and one for output, plus a
 * packet socket pair that takes the place of standard error. The constructor builds the pipes and
 * redirects descriptor 2, then creates the runtime and server, starts the server and completes the
 * initialize exchange. After that, the test writes JSON-RPC lines into the input pipe and reads
 * answers line by line from the output pipe. finish() and the destructor shut things down in the
 * reverse order, closing the test's ends before stopping the server.
 */
#include "tests/helper/server/InProcessHelper.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <stdexcept>

#include "helper/server/MCPServerAdapter.h"
#include "mcp/StdioTransport.h"
#include "platform/support/Executor.h"
#include "tests/support/Descriptors.h"
#include "tests/support/WaitBound.h"

namespace orvane::testing {
namespace {

// Resetting to -1 lets finish() and the destructor both call this on the same descriptor without
// closing it twice.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

template <class T>
T within(std::future<T> pending, const char* what) {
  // Bounds every blocking step; on timeout, WaitTimeout names the step that stalled.
  if (pending.wait_for(kWaitBound) != std::future_status::ready) throw WaitTimeout(what);
  return pending.get();
}

}  // namespace

InProcessHelper::InProcessHelper() : InProcessHelper(MCPHelperRuntime::ClientFactory()) {}

InProcessHelper::InProcessHelper(MCPHelperRuntime::ClientFactory clients) {
  int input[2], output[2], diagnostics[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
      ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, diagnostics) != 0) {
    throw std::runtime_error("pipes");
  }
  inputRead_ = input[0];
  inputWrite_ = input[1];
  outputRead_ = output[0];
  outputWrite_ = output[1];
  output_ = LineReader(outputRead_);
  // Each diagnostic write arrives as one packet. A full socket drops the line
  // instead of holding a handler up.
  diagnostics_ = diagnostics[1];
  ::fcntl(diagnostics[0], F_SETFL, O_NONBLOCK);
  // The real standard error is kept so the destructor can put it back on descriptor 2.
  savedStandardError_ = ::dup(STDERR_FILENO);
  ::dup2(diagnostics[0], STDERR_FILENO);
  ::close(diagnostics[0]);

  // An empty factory falls back to the fake client factory. The probe counts each call and answers
  // whatever appAvailable holds at that moment.
  runtime_ = MCPHelperRuntime::create(clients ? std::move(clients) : factory_.factory(), [this]() -> asio::awaitable<bool> {
    ++probes;
    co_return appAvailable.load();
  });
  // makeServer is a coroutine on the shared executor; use_future lets the constructor block on it,
  // within the bound.
  server_ = within(asio::co_spawn(support::sharedExecutor(), MCPServerAdapter::makeServer(runtime_), asio::use_future),
                   "makeServer");
  server_->start(std::make_shared<mcp::StdioTransport>(inputRead_, outputWrite_));
  // nextId_ starts at 1, so initialize always takes id 1.
  const int id = send("initialize", {{"protocolVersion", "2025-11-25"},
                                     {"capabilities", mcp::Value::object()},
                                     {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  if (!answer(id).contains("result")) throw std::runtime_error("initialize was refused");
}

// Closing the test's ends first gives the server end of input, and makes its writes fail instead
// of waiting for a reader; only then are the server and runtime stopped and their own ends closed.
InProcessHelper::~InProcessHelper() {
  closeFd(inputWrite_);
  closeFd(outputRead_);
  server_->stop();
  runtime_->stop();
  closeFd(inputRead_);
  closeFd(outputWrite_);
  ::dup2(savedStandardError_, STDERR_FILENO);
  closeFd(savedStandardError_);
  closeFd(diagnostics_);
}

int InProcessHelper::send(std::string_view method, const mcp::Value& params) {
  const int id = nextId_++;
  sendLine(mcp::Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
  return id;
}

void InProcessHelper::sendLine(std::string_view line) {
  if (!writeAll(inputWrite_, std::string(line) + "\n")) throw std::runtime_error("input write");
}

mcp::Value InProcessHelper::nextMessage() {
  const auto line = output_.next();
  if (!line) throw std::runtime_error("the output ended");
  return mcp::Value::parse(*line);
}

mcp::Value InProcessHelper::answer(int id) {
  for (;;) {
    mcp::Value message = nextMessage();
    if (!message.contains("id")) {
      notifications_.push_back(std::move(message));
      continue;
    }
    // Answers must come in request order; notifications, which have no id, are kept in
    // notifications_ for takeNotifications().
    if (message["id"] != id) throw std::runtime_error("an answer to another request: " + message.dump());
    return message;
  }
}

std::vector<mcp::Value> InProcessHelper::takeNotifications() { return std::exchange(notifications_, {}); }

std::vector<std::string> InProcessHelper::takeDiagnostics() {
  std::vector<std::string> lines;
  char packet[4096];
  for (;;) {
    // MSG_DONTWAIT makes recv fail on an empty socket instead of waiting, which ends the loop;
    // each packet read is one earlier write.
    const ssize_t size = ::recv(diagnostics_, packet, sizeof packet, MSG_DONTWAIT);
    if (size <= 0) break;
    lines.emplace_back(packet, static_cast<std::size_t>(size));
  }
  return lines;
}

std::vector<mcp::Value> InProcessHelper::finish() {
  closeFd(inputWrite_);
  // waitUntilCompleted blocks with no bound of its own, so it runs on another thread to be waited
  // on within the bound.
  within(std::async(std::launch::async, [this] { server_->waitUntilCompleted(); }), "the message loop");
  server_->stop();
  // Without closing the server's write end, output_ would never see end of output and the loop
  // below would block.
  closeFd(outputWrite_);
  std::vector<mcp::Value> messages;
  while (auto line = output_.next()) messages.push_back(mcp::Value::parse(*line));
  return messages;
}

}  // namespace orvane::testing
