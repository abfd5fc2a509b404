// Drives the built OrvaneMCP over pipes, as an MCP client does, including
// clients that flood it, stop reading, go away or stop it with a signal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp/JsonRpc.h"
#include "tests/helper/server/HelperProcess.h"
#include "tests/support/Descriptors.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane::testing {
namespace {

using nlohmann::json;

// A runtime directory of our own, made before any thread starts: no broker
// answers there, so each tool call fails with APP_NOT_RUNNING.
[[maybe_unused]] const std::filesystem::path& kRuntimeDirectory = processRuntimeDirectory();

std::string initializeRequest(int id, const std::string& version) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "initialize"},
              {"params",
               {{"protocolVersion", version},
                {"capabilities", json::object()},
                {"clientInfo", {{"name", "test-client"}, {"version", "1.0"}}}}}}
      .dump();
}

std::string request(int id, const std::string& method, json params = nullptr) {
  json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  return message.dump();
}

std::string nextLine(HelperProcess& helper) {
  const auto line = helper.readLine();
  if (!line) throw std::runtime_error("the helper's output ended");
  return *line;
}

// Starts a helper and completes the initialisation exchange.
void initialize(HelperProcess& helper) {
  helper.send(initializeRequest(0, "2025-06-18"));
  ASSERT_EQ(json::parse(nextLine(helper))["id"], 0);
  helper.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

// Ends the input and expects exit status 0 with nothing on standard error.
void expectQuietExit(HelperProcess& helper) {
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(), 0);
  EXPECT_EQ(helper.readErrorOutput(), "");
}

// The same, with nothing more on standard output either.
void expectCleanEnd(HelperProcess& helper) {
  expectQuietExit(helper);
  EXPECT_EQ(helper.readRemainingOutput(), "");
}

const std::string kSetLanguageTool =
    R"({"description":"Change the Orvane interface language.","inputSchema":{"additionalProperties":false,"properties":{"language":{"enum":["system","ru","en","de","fr","zh-Hans","ja","ko","es"],"type":"string"},"requestId":{"maxLength":128,"minLength":1,"type":"string"}},"required":["language"],"type":"object"},"name":"orvane_set_language"})";
const std::string kStatusSchema =
    R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"},"name":"orvane_get_status")";

TEST(OrvaneMCPProcessTest, EmptyInputExitsZeroWithBothStreamsEmpty) {
  HelperProcess helper;
  expectCleanEnd(helper);
}

TEST(OrvaneMCPProcessTest, ServerThatCannotStartWritesOneLineAndExitsOne) {
  for (const auto& options : {HelperProcess::Options{.closeStandardInput = true},
                              HelperProcess::Options{.closeStandardOutput = true}}) {
    HelperProcess helper(options);
    helper.closeInput();
    EXPECT_EQ(helper.waitForExit(), 1);
    const std::string error = helper.readErrorOutput();
    EXPECT_TRUE(error.starts_with("OrvaneMCP: ")) << error;
    EXPECT_GT(error.size(), std::string("OrvaneMCP: \n").size()) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    EXPECT_EQ(helper.readRemainingOutput(), "");
  }
}

TEST(OrvaneMCPProcessTest, StrictInitialisation) {
  HelperProcess helper;
  helper.send(request(1, "ping"));
  EXPECT_EQ(nextLine(helper), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  helper.send(request(2, "tools/list"));
  EXPECT_EQ(nextLine(helper),
            R"({"error":{"code":-32600,"data":{"detail":"Server is not initialized"},)"
            R"("message":"Invalid Request: Server is not initialized"},"id":2,"jsonrpc":"2.0"})");

  // Initialised as soon as "initialize" is handled, without waiting for
  // "notifications/initialized".
  helper.send(initializeRequest(3, "2025-11-25"));
  EXPECT_EQ(json::parse(nextLine(helper))["result"]["protocolVersion"], "2025-11-25");
  helper.send(request(4, "tools/list"));
  EXPECT_EQ(json::parse(nextLine(helper))["result"]["tools"].size(), 6u);

  helper.send(initializeRequest(5, "2025-11-25"));
  EXPECT_EQ(nextLine(helper),
            R"({"error":{"code":-32600,"data":{"detail":"Server is already initialized"},)"
            R"("message":"Invalid Request: Server is already initialized"},"id":5,"jsonrpc":"2.0"})");
  expectCleanEnd(helper);
}

TEST(OrvaneMCPProcessTest, InitializeAnswersTheServerAndNegotiatesTheVersion) {
  struct Row {
    std::string requested;
    std::string answered;
  };
  for (const Row& row : {Row{"2024-11-05", "2024-11-05"}, Row{"2025-03-26", "2025-03-26"},
                         Row{"2025-06-18", "2025-06-18"}, Row{"2099-01-01", "2025-11-25"},
                         Row{"", "2025-11-25"}}) {
    HelperProcess helper;
    helper.send(initializeRequest(7, row.requested));
    EXPECT_EQ(nextLine(helper),
              R"({"id":7,"jsonrpc":"2.0","result":{"capabilities":{"resources":{"listChanged":false,"subscribe":true},"tools":{"listChanged":false}},)"
              R"("instructions":"Control the running Orvane app. Orvane is never launched automatically.",)"
              R"("protocolVersion":")" + row.answered +
                  R"(","serverInfo":{"name":"OrvaneMCP","title":"Orvane","version":"2.0.2"}}})")
        << "requested \"" << row.requested << '"';
    expectCleanEnd(helper);
  }
}

TEST(OrvaneMCPProcessTest, ToolsListReturnsTheSixToolsInOnePage) {
  HelperProcess helper;
  initialize(helper);
  helper.send(request(1, "tools/list"));
  const std::string plain = nextLine(helper);
  helper.send(request(2, "tools/list", {{"cursor", "next-page"}}));
  const std::string withCursor = nextLine(helper);
  helper.send(request(3, "tools/list"));
  const std::string again = nextLine(helper);

  EXPECT_NE(plain.find(kSetLanguageTool), std::string::npos) << plain;
  EXPECT_NE(plain.find(kStatusSchema), std::string::npos) << plain;

  const json result = json::parse(plain)["result"];
  EXPECT_EQ(result.size(), 1u) << "no nextCursor, no _meta: " << result.dump();
  std::vector<std::string> names;
  for (const json& tool : result["tools"]) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool.size(), 3u) << "only description, inputSchema and name: " << tool.dump();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"orvane_get_status", "orvane_set_session",
                                             "orvane_stop_session", "orvane_set_battery_threshold",
                                             "orvane_set_launch_at_login", "orvane_set_language"}));
  EXPECT_EQ(json::parse(withCursor)["result"], result);
  EXPECT_EQ(json::parse(again)["result"], result);
  expectCleanEnd(helper);
}

TEST(OrvaneMCPProcessTest, BadInputAndUnknownMethodsGetTheirExactErrorsAndServingGoesOn) {
  struct Row {
    std::string input;
    std::string answer;
  };
  const Row rows[] = {
      {"this is not json",
       R"({"error":{"code":-32700,"data":{"detail":"Invalid message format"},"message":"Parse error: Invalid JSON: Invalid message format"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":)",
       R"({"error":{"code":-32700,"data":{"detail":"Invalid message format"},"message":"Parse error: Invalid JSON: Invalid message format"},"id":null,"jsonrpc":"2.0"})"},
      {request(2, "ping") + '\0' + "garbage",
       R"({"error":{"code":-32700,"data":{"detail":"Invalid message format"},"message":"Parse error: Invalid JSON: Invalid message format"},"id":null,"jsonrpc":"2.0"})"},
      {request(11, "prompts/list"),
       R"({"error":{"code":-32601,"data":{"detail":"Unknown method: prompts/list"},"message":"Method not found: Unknown method: prompts/list"},"id":11,"jsonrpc":"2.0"})"},
      {request(12, "logging/setLevel", {{"level", "debug"}}),
       R"({"error":{"code":-32601,"data":{"detail":"Unknown method: logging/setLevel"},"message":"Method not found: Unknown method: logging/setLevel"},"id":12,"jsonrpc":"2.0"})"},
  };
  HelperProcess helper;
  initialize(helper);
  for (const Row& row : rows) {
    helper.send(row.input);
    EXPECT_EQ(nextLine(helper), row.answer) << row.input;
  }
  helper.send(request(13, "ping"));
  EXPECT_EQ(nextLine(helper), R"({"id":13,"jsonrpc":"2.0","result":{}})");
  expectCleanEnd(helper);
}

TEST(OrvaneMCPProcessTest, CancellingARequestThatIsNotInFlightWritesNothing) {
  HelperProcess helper;
  initialize(helper);
  helper.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":21}})");
  helper.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"x","reason":"gone"}})");
  helper.send(request(22, "ping"));
  EXPECT_EQ(nextLine(helper), R"({"id":22,"jsonrpc":"2.0","result":{}})");
  expectCleanEnd(helper);
}

TEST(OrvaneMCPProcessTest, ManyRequestsInFlightEachGetTheirOwnWholeLine) {
  HelperProcess helper;
  initialize(helper);
  helper.send(request(1, "tools/list"));
  const json toolsResult = json::parse(nextLine(helper))["result"];

  constexpr int kRequests = 400;
  std::string burst;
  for (int id = 100; id < 100 + kRequests; ++id) {
    burst += request(id, id % 2 == 0 ? "tools/list" : "ping") + "\n";
  }
  // Written from a second thread: the answers fill the output pipe long
  // before the requests are all written.
  bool writeFailed = false;
  std::jthread writer([&] {
    try {
      helper.write(burst);
    } catch (const std::exception&) {
      writeFailed = true;
    }
  });
  std::set<int> answered;
  try {
    for (int i = 0; i < kRequests; ++i) {
      const std::string line = nextLine(helper);
      const json answer = json::parse(line);  // throws when lines interleave
      const int id = answer.at("id");
      EXPECT_TRUE(answered.insert(id).second) << "answered twice: " << id;
      EXPECT_EQ(answer.at("result"), id % 2 == 0 ? toolsResult : json::object()) << line;
    }
  } catch (...) {
    ::kill(helper.pid(), SIGKILL);  // lets the writer's blocked write fail, so it can be joined
    throw;
  }
  writer.join();
  EXPECT_FALSE(writeFailed);
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(*answered.begin(), 100);
  EXPECT_EQ(*answered.rbegin(), 100 + kRequests - 1);
  expectCleanEnd(helper);
}

const std::string kParseError =
    R"({"error":{"code":-32700,"data":{"detail":"Invalid message format"},"message":"Parse error: Invalid JSON: Invalid message format"},"id":null,"jsonrpc":"2.0"})";

std::string pingAnswer(int id) { return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})"; }

// A batch of `count` requests of one method, ids from `firstId`.
std::string batchOf(std::size_t count, const std::string& method, int firstId = 0) {
  std::string line = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) line += ',';
    line += request(firstId + static_cast<int>(i), method);
  }
  return line + "]";
}

// A pipe that the helper writes its standard output into, read here in large
// chunks (floods produce millions of lines). Every read is bounded.
class OutputPipe {
 public:
  OutputPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_ = ends[0];
    write_ = ends[1];
  }
  ~OutputPipe() {
    closeReadEnd();
    closeWriteEnd();
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  int writeEnd() const { return write_; }
  // Once the child holds its copy.
  void closeWriteEnd() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  void closeReadEnd() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }

  // The next line; throws at end of output or when none comes within kWaitBound.
  std::string_view next() {
    for (;;) {
      if (const auto newline = buffer_.find('\n', offset_); newline != std::string::npos) {
        const std::string_view line(buffer_.data() + offset_, newline - offset_);
        offset_ = newline + 1;
        return line;
      }
      buffer_.erase(0, offset_);
      offset_ = 0;
      if (!waitReadable(read_, std::chrono::steady_clock::now() + kWaitBound)) {
        throw WaitTimeout("timed out waiting for the helper's output");
      }
      char chunk[1 << 16];
      const ssize_t count = ::read(read_, chunk, sizeof chunk);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) throw std::runtime_error("the helper's output ended");
      buffer_.append(chunk, static_cast<std::size_t>(count));
    }
  }

 private:
  int read_ = -1;
  int write_ = -1;
  std::string buffer_;
  std::size_t offset_ = 0;
};

// A client that writes `input` from a second thread while this one reads.
// A helper that stops reading for good is killed at the bound, so that the
// blocked write ends and the thread can be joined.
class FloodWriter {
 public:
  FloodWriter(HelperProcess& helper, std::string input)
      : helper_(helper), thread_([this, input = std::move(input)] {
          bool written = true;
          try {
            helper_.write(input);
          } catch (const std::exception&) {
            written = false;
          }
          done_.set_value(written);
        }) {}
  ~FloodWriter() {
    if (finished_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ::kill(helper_.pid(), SIGKILL);
    }
    thread_.join();
  }
  FloodWriter(const FloodWriter&) = delete;
  FloodWriter& operator=(const FloodWriter&) = delete;

  // Waits until everything has been written; false when a write failed or
  // the helper took none of it for kWaitBound.
  bool finish() {
    if (finished_.wait_for(kWaitBound) != std::future_status::ready) return false;
    return finished_.get();
  }

 private:
  HelperProcess& helper_;
  std::promise<bool> done_;
  std::shared_future<bool> finished_ = done_.get_future().share();
  std::thread thread_;
};

constexpr std::size_t kMegabyte = 1024 * 1024;

// Compares a line that may be huge when wrong; a failure shows its start.
void expectLine(std::string_view line, std::string_view expected) {
  EXPECT_TRUE(line == expected) << "got " << line.size() << " bytes: " << line.substr(0, 300);
}

// Under a sanitizer the helper's memory is mostly the sanitizer's (shadow
// memory, a quarantine of freed blocks): the bounds are checked in the plain
// build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasured = false;
#else
constexpr bool kMemoryIsMeasured = true;
#endif

// The helper's peak memory over what it held at `baseline`, within `bound`.
void expectGrowthBelow(HelperProcess& helper, std::size_t baseline, std::size_t bound) {
  if (!kMemoryIsMeasured) return;
  const std::size_t growth = helper.peakMemory() - baseline;
  EXPECT_LT(growth, bound) << "the helper grew by " << growth / kMegabyte << " MB";
}

// One line of about 4 MB holding 80,000 requests, beside batches at and over
// the bound, then a flood of batches at the bound from a client that reads
// while it writes: the big one is refused as one malformed message without
// being taken apart, every answer of the others arrives, and the helper's
// memory stays small.
TEST(OrvaneMCPFloodTest, BatchesAreBoundedAndEveryAnswerArrives) {
  constexpr std::size_t kBound = mcp::jsonrpc::maxBatchMembers;
  OutputPipe output;
  HelperProcess helper({.standardOutput = output.writeEnd()});
  output.closeWriteEnd();
  helper.send(initializeRequest(0, "2025-06-18"));
  output.next();
  helper.send(request(1, "tools/list"));
  const json toolsAnswer = json::parse(output.next());
  const std::size_t baseline = helper.peakMemory();

  const std::string huge = batchOf(80000, "tools/list");
  ASSERT_LT(huge.size(), std::size_t{4} * kMegabyte);
  helper.send(huge);
  expectLine(output.next(), kParseError);
  expectGrowthBelow(helper, baseline, 16 * kMegabyte);
  helper.send(batchOf(kBound + 1, "ping"));
  expectLine(output.next(), kParseError);
  helper.send(batchOf(kBound, "ping", 10));
  std::string pings = "[";
  for (std::size_t i = 0; i < kBound; ++i) pings += (i > 0 ? "," : "") + pingAnswer(10 + static_cast<int>(i));
  expectLine(output.next(), pings + "]");

  constexpr int kLines = 300;
  std::string flood;
  for (int line = 0; line < kLines; ++line) flood += batchOf(kBound, "tools/list", line * 1000) + "\n";
  FloodWriter writer(helper, std::move(flood));
  // Batches are answered as their last member finishes, so lines may come
  // in any order; each comes once, whole, with its members in order.
  std::set<int> answered;
  for (int count = 0; count < kLines; ++count) {
    const json answers = json::parse(output.next());
    ASSERT_EQ(answers.size(), kBound);
    const int line = answers[0]["id"].get<int>() / 1000;
    EXPECT_TRUE(answered.insert(line).second) << "line " << line << " answered twice";
    for (std::size_t i = 0; i < kBound; ++i) {
      ASSERT_EQ(answers[i]["id"], line * 1000 + static_cast<int>(i));
      ASSERT_EQ(answers[i]["result"], toolsAnswer["result"]);
    }
  }
  EXPECT_TRUE(writer.finish());
  expectGrowthBelow(helper, baseline, 64 * kMegabyte);
  expectQuietExit(helper);
}

// A million pings (about 40 MB) from a client that writes them all from one
// thread and reads the answers on another: the helper reads ahead only a few
// lines, so its memory stays small, and every answer arrives, in order.
TEST(OrvaneMCPFloodTest, ReadAheadIsBoundedAndEveryAnswerArrives) {
  // Fewer under a sanitizer, where only the answers are checked.
  constexpr int kPings = kMemoryIsMeasured ? 1'000'000 : 200'000;
  OutputPipe output;
  HelperProcess helper({.standardOutput = output.writeEnd()});
  output.closeWriteEnd();
  helper.send(initializeRequest(0, "2025-06-18"));
  output.next();
  const std::size_t baseline = helper.peakMemory();

  std::string flood;
  flood.reserve(static_cast<std::size_t>(kPings) * 42);
  for (int id = 1; id <= kPings; ++id) flood += request(id, "ping") + "\n";
  FloodWriter writer(helper, std::move(flood));
  for (int id = 1; id <= kPings; ++id) {
    const std::string_view line = output.next();
    if (line != pingAnswer(id)) {
      ASSERT_EQ(line.substr(0, 300), pingAnswer(id));
    }
  }
  EXPECT_TRUE(writer.finish());
  expectGrowthBelow(helper, baseline, 32 * kMegabyte);
  expectQuietExit(helper);
}

// Standard output gone while the input stays open: the reader closed its end,
// or the output is a full device. The helper says so once and ends with
// status 1 instead of serving nobody.
TEST(OrvaneMCPEndTest, OutputGoneIsReportedOnceAndEndsTheProcess) {
  struct Row {
    const char* name;
    bool deviceFull;
    std::string diagnostic;
  };
  const Row rows[] = {
      {"reader closed its end", false, "OrvaneMCP: standard output: Broken pipe\n"},
      {"full device", true, "OrvaneMCP: standard output: No space left on device\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OutputPipe output;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    HelperProcess helper({.standardOutput = row.deviceFull ? full : output.writeEnd()});
    ::close(full);
    output.closeWriteEnd();
    helper.send(initializeRequest(0, "2025-06-18"));
    if (!row.deviceFull) {
      EXPECT_EQ(json::parse(output.next())["id"], 0);
      output.closeReadEnd();
    }
    std::string requests;
    for (int id = 1; id <= 50; ++id) requests += request(id, id % 2 ? "ping" : "tools/list") + "\n";
    helper.write(requests);
    EXPECT_EQ(helper.waitForExit(), 1);
    EXPECT_EQ(helper.readErrorOutput(), row.diagnostic);
  }
}

// Initializes the helper and writes it more requests than the output pipe
// holds answers for, which nobody reads: its output ends up blocked. False
// when the requests could not all be written.
bool blockOutput(HelperProcess& helper) {
  initialize(helper);
  std::string requests;
  for (int id = 1; id <= 1500; ++id) requests += request(id, "tools/list") + "\n";
  FloodWriter writer(helper, std::move(requests));
  return writer.finish();
}

// The client ends the input and never reads again while answers fill the
// pipe: the helper gives them a bounded time, then exits 0.
TEST(OrvaneMCPEndTest, EndOfInputWithAReaderThatStoppedReadingStillExits) {
  HelperProcess helper;
  ASSERT_TRUE(blockOutput(helper));
  expectQuietExit(helper);
}

// MCP clients stop a stdio server with SIGTERM (or SIGINT): it ends at once,
// silently, killed by that signal, even while it is busy and its output is
// blocked.
TEST(OrvaneMCPEndTest, TerminationSignalsEndTheProcessPromptlyAndQuietly) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    HelperProcess helper;
    ASSERT_TRUE(blockOutput(helper));
    ASSERT_EQ(::kill(helper.pid(), signal), 0);
    EXPECT_EQ(helper.waitForExit(), 128 + signal);
    EXPECT_EQ(helper.readErrorOutput(), "");
  }
}

// Every thread of the helper keeps SIGPIPE blocked from its start, those of
// the app link module included: a reader that goes away ends no thread's
// write with the process, and no write needs a guard of its own.
TEST(OrvaneMCPEndTest, EveryThreadKeepsSigpipeBlocked) {
  HelperProcess helper;
  initialize(helper);
  const json call = {{"name", "orvane_get_status"}, {"arguments", json::object()}};
  helper.send(request(1, "tools/call", call));
  EXPECT_NE(nextLine(helper).find("APP_NOT_RUNNING"), std::string::npos);
  helper.send(request(2, "ping"));
  EXPECT_EQ(nextLine(helper), pingAnswer(2));

  std::size_t threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(helper.pid()) + "/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line) && !line.starts_with("SigBlk:")) {
    }
    ASSERT_TRUE(line.starts_with("SigBlk:")) << task.path();
    const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_NE(blocked & (1ULL << (SIGPIPE - 1)), 0u) << task.path() << ": " << line;
    ++threads;
  }
  EXPECT_GE(threads, 3u);  // the main thread and the transport's two at least
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(), 0);
}

// A client that takes the helper's standard error and never reads it: once
// that pipe is full, each diagnostic line that no longer fits is lost whole,
// and serving goes on. Each failing call writes one line of about 100 bytes,
// so the calls write several times what the pipe holds.
TEST(OrvaneMCPEndTest, StandardErrorThatNobodyReadsNeverStopsServing) {
  HelperProcess helper;
  initialize(helper);
  const json call = {{"name", "orvane_get_status"}, {"arguments", json::object()}};
  constexpr int kRounds = 40;
  constexpr int kCallsPerRound = 50;  // their answers fit in the output pipe
  for (int round = 0; round < kRounds; ++round) {
    std::string calls;
    for (int i = 0; i < kCallsPerRound; ++i) calls += request(round * kCallsPerRound + i + 1, "tools/call", call) + "\n";
    helper.write(calls);
    for (int i = 0; i < kCallsPerRound; ++i) {
      const json answer = json::parse(nextLine(helper));
      ASSERT_EQ(answer.at("result").at("structuredContent").at("error").at("code"), "APP_NOT_RUNNING") << answer;
    }
  }
  helper.send(request(kRounds * kCallsPerRound + 1, "ping"));
  EXPECT_EQ(nextLine(helper), pingAnswer(kRounds * kCallsPerRound + 1));
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(), 0);

  // What the pipe took: whole lines only, fewer than the calls.
  const std::string errors = helper.readErrorOutput();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), '\n');
  const std::string firstLine = errors.substr(0, errors.find('\n') + 1);
  EXPECT_TRUE(firstLine.starts_with("OrvaneMCP: APP_NOT_RUNNING: ")) << firstLine;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < errors.size(); at += firstLine.size(), ++lines) {
    ASSERT_EQ(errors.compare(at, firstLine.size(), firstLine), 0) << "a line cut or mixed at byte " << at;
  }
  EXPECT_LT(lines, static_cast<std::size_t>(kRounds * kCallsPerRound));
}

}  // namespace
}  // namespace orvane::testing
