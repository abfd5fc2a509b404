/*
 * Builds an MCP server whose transport reads from one pipe and writes to another. A test writes
 * request lines into the first pipe and reads answer lines from the second through a LineReader.
 * The constructor registers the test handlers and only then calls start(). The "test/wait" handler
 * shares a WaitGate with the test through a shared_ptr: it counts starts and cancellations under
 * the gate's mutex and wakes waiters through its condition variable. Teardown order matters: the
 * input is closed to end the loop and the read end is closed before stop(), and the other
 * descriptors are closed last.
 */
#include "tests/mcp/ServerHarness.h"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "mcp/StdioTransport.h"
#include "platform/support/Cancellation.h"

namespace orvane::mcp::testing {
namespace {

// Resets the descriptor to -1, so a second call, such as the destructor after closeInput or
// finish, closes nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool WaitGate::waitForStarted(int count) {
  std::unique_lock lock(mutex);
  // The predicate form rechecks after spurious wakeups and returns the predicate's value at the
  // deadline. It is false if fewer than count handlers started within kWaitBound.
  return changed.wait_for(lock, kWaitBound, [&] { return started >= count; });
}

bool WaitGate::waitForCancelled(int count) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, kWaitBound, [&] { return cancelled >= count; });
}

void WaitGate::release() {
  {
    std::lock_guard lock(mutex);
    // Setting released under the mutex means a handler checking its predicate cannot miss it.
    // notify_all wakes every waiting handler, since several can wait at once.
    released = true;
    changed.notify_all();
  }
}

ServerHarness::ServerHarness(Server::Configuration configuration) {
  int input[2];
  int output[2];
  // O_CLOEXEC keeps the pipe ends out of any process this one executes. If either pipe2 call
  // fails, construction throws.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  inputRead_ = input[0];
  inputWrite_ = input[1];
  outputRead_ = output[0];
  outputWrite_ = output[1];
  reader_ = LineReader(outputRead_);

  // The name, version, title, instructions and capabilities here must match the text in
  // initializeAnswer, which tests compare against byte for byte.
  server_ = std::make_unique<Server>(
      Server::Info{.name = "OrvaneMCP", .version = "2.0.2", .title = "Orvane"},
      "Control the running Orvane app. Orvane is never launched automatically.",
      Server::Capabilities{.tools = Server::Capabilities::Tools{.listChanged = false},
                           .resources = Server::Capabilities::Resources{
                               .subscribe = true, .listChanged = false}},
      configuration);

  server_->withMethodHandler("test/echo", [](Value params, RequestContext) -> asio::awaitable<Value> {
    co_return params;
  });
  server_->withMethodHandler(
      "test/wait",
      [gate = gate_](Value params, RequestContext context) -> asio::awaitable<Value> {
        // answerCancelled is only read when the params are an object, and it defaults to false.
        const bool answersCancellation = params.is_object() && params.value("answerCancelled", false);
        bool released = false;
        {
          std::unique_lock lock(gate->mutex);
          ++gate->started;
          gate->changed.notify_all();
          // Returns when the gate is released, when the request's stop token is triggered, or at
          // kWaitBound. It yields the predicate's value, so released is false both after a
          // cancellation and after a timeout.
          released = gate->changed.wait_for(lock, context.stopToken, kWaitBound,
                                            [&] { return gate->released; });
          // Counted under the lock, before the notify, so waitForCancelled sees the count as soon
          // as it wakes.
          if (!released) ++gate->cancelled;
          gate->changed.notify_all();
        }
        // As a handler that turns its cancellation into an answer of its own.
        if (!released && answersCancellation) co_return Value{{"cancelled", true}};
        // After a stop request the handler ends as cancelled here, so the throw below is reached
        // only by a timeout.
        support::throwIfCancelled(context.stopToken);
        if (!released) throw std::runtime_error("the gate was never opened");
        co_return Value{{"released", true}};
      });
  server_->withMethodHandler(
      "test/fail", [](Value params, RequestContext) -> asio::awaitable<Value> {
        // Missing or unknown kinds fall through to an empty-object answer.
        const std::string kind = params.value("kind", "");
        if (kind == "invalidParams") throw Error::invalidParams("Unknown Orvane resource URI.");
        if (kind == "internalError") throw Error::internalError("APP_NOT_RUNNING: gone");
        if (kind == "plain") throw Error::invalidParams();
        if (kind == "std") throw std::runtime_error("boom");
        // Throws an int to check how the server answers something that is not a std::exception.
        if (kind == "other") throw 42;
        co_return Value::object();
      });
  server_->withMethodHandler("test/big", [](Value params, RequestContext) -> asio::awaitable<Value> {
    const std::string fill = params.at("fill").get<std::string>();
    const std::size_t size = params.at("size").get<std::size_t>();
    // Only the first character of fill is used. For example, fill "ab" with size 3 answers "aaa".
    co_return Value{{"text", std::string(size, fill.at(0))}};
  });
  server_->withMethodHandler("test/badUtf8", [](Value, RequestContext) -> asio::awaitable<Value> {
    // The byte 0xff never occurs in well-formed UTF-8. The boundary test expects it to be written
    // as U+FFFD.
    co_return Value{{"text", std::string("a\xff" "b")}};
  });
  // A typed handler receives parameters already decoded into CallTool::Parameters. Decoding
  // failures reach the client as invalid-params answers without calling it. When there are no
  // arguments, structuredContent is left unset.
  server_->withMethodHandler<CallTool>(
      [](CallTool::Parameters params, RequestContext) -> asio::awaitable<CallTool::Result> {
        co_return CallTool::Result{.content = {Content{params.name}},
                                   .structuredContent = params.arguments,
                                   .isError = false};
      });

  // Counts each time the constant result is built, which lets a test check that it is made only
  // once.
  server_->withConstantResult<ListTools>([made = toolListsMade_] {
    made->fetch_add(1);
    return ListTools::Result{
        .tools = {Tool{.name = "a/tool",
                       .description = "Says \"hi\".",
                       .inputSchema = {{"type", "object"}, {"properties", {{"z", 1}, {"b", "x/y"}}}}}}};
  });

  server_->start(std::make_shared<StdioTransport>(inputRead_, outputWrite_));
}

// The input is closed first, so the loop sees end of file. The client's read end is closed next,
// so a write blocked on a full pipe fails instead of hanging stop().
ServerHarness::~ServerHarness() {
  closeInput();
  closeFd(outputRead_);
  server_->stop();
  closeFd(inputRead_);
  closeFd(outputWrite_);
}

void ServerHarness::send(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  sendRaw(bytes);
}

// ASSERT_TRUE inside a void helper returns only from sendRaw; the calling test continues, with the
// failure recorded.
void ServerHarness::sendRaw(std::string_view bytes) { ASSERT_TRUE(writeAll(inputWrite_, bytes)); }

void ServerHarness::closeInput() { closeFd(inputWrite_); }

void ServerHarness::closeOutput() {
  // The reader is reset before the descriptor is closed, so no later readLine reads a closed or
  // reused descriptor number.
  reader_ = LineReader(-1);
  closeFd(outputRead_);
}

void ServerHarness::initialize() {
  send(R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
  const auto answer = readLine();
  ASSERT_TRUE(answer.has_value());
  // Checks only that the answer holds a "result", not its exact contents.
  ASSERT_NE(answer->find(R"("result")"), std::string::npos) << *answer;
}

std::vector<std::string> ServerHarness::finish() {
  closeInput();
  // Runs on another thread so the wait can be bounded by kWaitBound.
  auto completed = std::async(std::launch::async, [this] { server_->waitUntilCompleted(); });
  if (completed.wait_for(kWaitBound) != std::future_status::ready) {
    ADD_FAILURE() << "the message loop did not complete";
    // stop() is called before returning so the waiting task can finish: the future that std::async
    // returned blocks in its destructor until then.
    server_->stop();
    return {};
  }
  server_->stop();
  // Closing the server's write end after stop() lets the reader reach end of file once the
  // buffered lines are read, which ends the loop below.
  closeFd(outputWrite_);
  std::vector<std::string> lines;
  while (auto line = readLine()) lines.push_back(std::move(*line));
  return lines;
}

std::string initializeAnswer(int id, std::string_view version) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"jsonrpc":"2.0","result":{"capabilities":{"resources":{"listChanged":false,"subscribe":true},"tools":{"listChanged":false}},"instructions":"Control the running Orvane app. Orvane is never launched automatically.","protocolVersion":")" +
         std::string(version) +
         R"(","serverInfo":{"name":"OrvaneMCP","title":"Orvane","version":"2.0.2"}}})";
}

}  // namespace orvane::mcp::testing
