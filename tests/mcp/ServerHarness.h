// A server on pipes, driven from the test the way an MCP client drives it,
// with a few handlers that let tests make requests wait, fail or grow large.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/Server.h"
#include "tests/support/Descriptors.h"
#include "tests/support/LineReader.h"
#include "tests/support/WaitBound.h"

namespace orvane::mcp::testing {

using orvane::testing::kWaitBound;
using orvane::testing::LineReader;
using orvane::testing::writeAll;

// Lets "test/wait" requests block until released or cancelled.
struct WaitGate {
  std::mutex mutex;  // guards started, cancelled, released
  std::condition_variable_any changed;
  int started = 0;
  int cancelled = 0;
  bool released = false;

  // Waits until `count` requests have started; false after kWaitBound.
  bool waitForStarted(int count);
  bool waitForCancelled(int count);
  void release();
};

// Handlers registered:
//   "test/echo"   (raw): answers its parameters.
//   "test/wait"   (raw): waits on the gate; {"released": true} or cancellation
//                 ({"cancelled": true} instead with params.answerCancelled).
//   "test/fail"   (raw): throws what params.kind names: "invalidParams",
//                 "internalError", "plain" (Error without detail), "std"
//                 (std::runtime_error "boom"), "other" (not a std::exception).
//   "test/big"    (raw): {"text": params.size copies of params.fill}.
//   "test/badUtf8" (raw): a text holding an ill-formed UTF-8 sequence.
//   "tools/call"  (typed): content [name], structuredContent = arguments.
//   "tools/list"  (constant): one tool, "a/tool".
class ServerHarness {
 public:
  explicit ServerHarness(Server::Configuration configuration = {.strict = true});
  ~ServerHarness();

  Server& server() { return *server_; }
  WaitGate& gate() { return *gate_; }
  // How often the constant "tools/list" result has been made.
  int toolListsMade() const { return toolListsMade_->load(); }

  void send(std::string_view line);  // writes line + "\n"
  void sendRaw(std::string_view bytes);
  std::optional<std::string> readLine() { return reader_.next(); }
  void closeInput();
  // Closes the client's reading end: the server's output is gone.
  void closeOutput();

  // Sends "initialize" and reads its answer.
  void initialize();

  // Ends the input, waits until the loop has completed, stops the server and
  // returns every line written after those already read. Fails the test when
  // the loop does not complete within kWaitBound.
  std::vector<std::string> finish();

 private:
  int inputRead_ = -1, inputWrite_ = -1;    // client -> server
  int outputRead_ = -1, outputWrite_ = -1;  // server -> client
  std::shared_ptr<WaitGate> gate_ = std::make_shared<WaitGate>();
  std::shared_ptr<std::atomic<int>> toolListsMade_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<Server> server_;
  LineReader reader_{-1};
};

// The "initialize" answer of a harness server for the given version.
std::string initializeAnswer(int id, std::string_view version);

}  // namespace orvane::mcp::testing
