// The server at its boundary: what an MCP client reads for each line it writes.

#include <atomic>
#include <chrono>
#include <future>
#include <utility>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/JsonRpc.h"
#include "mcp/Server.h"
#include "mcp/StdioTransport.h"
#include "tests/mcp/ServerHarness.h"

namespace orvane::mcp {
namespace {

using testing::ServerHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fixed answer for any line that does not decode as a message. id is JSON text: the request's
// id when it could be read, otherwise "null".
std::string parseError(const std::string& id) {
  return R"({"error":{"code":-32700,"data":{"detail":"Invalid message format"},"message":"Parse error: Invalid JSON: Invalid message format"},"id":)" +
         id + R"(,"jsonrpc":"2.0"})";
}

// The detail is spliced in as raw JSON text, so callers pass quotes already escaped, for example
// \"name\".
std::string errorAnswer(const std::string& id, int code, const std::string& kind,
                        const std::string& detail) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"data":{"detail":")" + detail +
         R"("},"message":")" + kind + ": " + detail + R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

std::string pingAnswer(const std::string& id) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})";
}

// The answer of the harness's constant "tools/list".
std::string toolsAnswer(const std::string& id) {
  // Keys are sorted, "/" is written unescaped, and the quotes in the description are escaped.
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"tools":[{"description":"Says \"hi\".","inputSchema":{"properties":{"b":"x/y","z":1},"type":"object"},"name":"a/tool"}]}})";
}

// A ping with a string id that cannot clash with the numeric ids in the cases. Its answer shows
// that nothing else was written before it.
constexpr const char* kAfter = R"({"jsonrpc":"2.0","id":"after","method":"ping"})";

struct LineCase {
  const char* name;
  std::string input;
  // An empty string cannot be an answer line, so it is free to mean "no answer".
  std::string expected;  // empty: no answer at all
};

// Sends each line and checks the one answer it gets; a line that must get no
// answer is followed by a ping whose answer must come next.
void expectAnswers(ServerHarness& harness, const std::vector<LineCase>& cases) {
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Cases run one line at a time, reading before the next send, so each answer is matched to its
    // own line.
    harness.send(row.input);
    if (row.expected.empty()) {
      // If the line before did produce an answer, that answer is read here instead of the ping's
      // answer, and the comparison fails.
      harness.send(kAfter);
      EXPECT_EQ(harness.readLine(), pingAnswer(R"("after")"));
    } else {
      EXPECT_EQ(harness.readLine(), row.expected);
    }
  }
}

// A batch of `count` pings with ids from 0, and its answer.
std::pair<std::string, std::string> pingBatch(std::size_t count) {
  // For example, count 2 gives "[ping id 0,ping id 1]" and "[answer 0,answer 1]", in the same
  // order.
  std::string batch = "[";
  std::string answers = "[";
  for (std::size_t id = 0; id < count; ++id) {
    const std::string separator = id > 0 ? "," : "";
    batch += separator + R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
    answers += separator + pingAnswer(std::to_string(id));
  }
  return {batch + "]", answers + "]"};
}

TEST(ServerBoundaryTest, AnswersEachKindOfLineExactly) {
  ServerHarness harness;
  harness.initialize();
  // 300 nested arrays are deeper than the decoder accepts, as the expected parse error with a null
  // id shows.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // A batch of exactly maxBatchMembers members is answered member by member. One more member makes
  // the whole line a single parse error.
  const auto [atBound, atBoundAnswer] = pingBatch(jsonrpc::maxBatchMembers);
  const auto [overBound, overBoundAnswer] = pingBatch(jsonrpc::maxBatchMembers + 1);
  // The id is echoed whenever it can be read, even if something else in the message is wrong. An
  // object, boolean or fractional id gives null. In a batch, notifications get no entry, invalid
  // members get a parse error with a null id, and the answers keep the members' order. The many
  // commas inside the last batch case's string id and array do not count as members: only its
  // nested array member fails. An exception without a detail, or anything that is not a
  // std::exception, is answered without "data".
  expectAnswers(harness, {
      // Lines that do not decode as JSON-RPC messages.
      {"not JSON", R"({"jsonrpc":"2.0",)", parseError("null")},
      {"ill-formed UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"x\":\"\xC3\x28\"}}", parseError("null")},
      {"a number", "42", parseError("null")},
      {"a string", R"("ping")", parseError("null")},
      {"null", "null", parseError("null")},
      {"wrong jsonrpc", R"({"jsonrpc":"1.0","id":7,"method":"ping"})", parseError("7")},
      {"no jsonrpc", R"({"id":"a","method":"ping"})", parseError(R"("a")")},
      {"object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", parseError("null")},
      {"boolean id", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", parseError("null")},
      {"fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", parseError("null")},
      {"method not a string", R"({"jsonrpc":"2.0","id":8,"method":3})", parseError("8")},
      {"params not structured", R"({"jsonrpc":"2.0","id":9,"method":"ping","params":"x"})", parseError("9")},
      {"nested too deeply", deep, parseError("null")},
      {"NUL after a request", std::string(R"({"jsonrpc":"2.0","id":2,"method":"ping"})") + '\0' + "garbage", parseError("null")},
      {"NUL in a string", std::string(R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"x":"a)") + '\0' + R"(b"}})",
       parseError("null")},
      {"NUL after a batch", std::string(R"([{"jsonrpc":"2.0","id":4,"method":"ping"}])") + '\0', parseError("null")},
      // Batches.
      {"empty batch", "[ ]", R"({"error":{"code":-32600,"data":{"detail":"Batch array must not be empty"},"message":"Invalid Request: Batch array must not be empty"},"id":null,"jsonrpc":"2.0"})"},
      {"nested batch", "[[]]", "[" + parseError("null") + "]"},
      {"mixed batch",
       R"([{"jsonrpc":"2.0","id":30,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},7,{"jsonrpc":"2.0","id":31,"method":"nope"},{"jsonrpc":"2.0","id":32,"method":"test/echo","params":{"k":"v"}}])",
       "[" + pingAnswer("30") + "," + parseError("null") + "," +
           errorAnswer("31", -32601, "Method not found", "Unknown method: nope") +
           R"(,{"id":32,"jsonrpc":"2.0","result":{"k":"v"}}])"},
      {"batch of notifications", R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","method":"b"}])", ""},
      {"batch at the bound", atBound, atBoundAnswer},
      {"batch over the bound", overBound, parseError("null")},
      {"commas inside members do not count", "[" + pingBatch(2).first + R"(,{"jsonrpc":"2.0","id":"a,b,c","method":"ping","params":{"x":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66]}}])",
       "[" + parseError("null") + "," + pingAnswer(R"("a,b,c")") + "]"},
      // Requests and the errors their handlers raise.
      {"ping", R"({"jsonrpc":"2.0","id":10,"method":"ping"})", pingAnswer("10")},
      {"string id with slash", R"({"jsonrpc":"2.0","id":"x/y","method":"ping"})", pingAnswer(R"("x/y")")},
      {"largest integer id", R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", pingAnswer("18446744073709551615")},
      {"method without handler", R"({"jsonrpc":"2.0","id":11,"method":"prompts/list"})", errorAnswer("11", -32601, "Method not found", "Unknown method: prompts/list")},
      {"invalid params raised", R"({"jsonrpc":"2.0","id":12,"method":"test/fail","params":{"kind":"invalidParams"}})", errorAnswer("12", -32602, "Invalid params", "Unknown Orvane resource URI.")},
      {"internal error raised", R"({"jsonrpc":"2.0","id":13,"method":"test/fail","params":{"kind":"internalError"}})", errorAnswer("13", -32603, "Internal error", "APP_NOT_RUNNING: gone")},
      {"error without detail", R"({"jsonrpc":"2.0","id":14,"method":"test/fail","params":{"kind":"plain"}})", R"({"error":{"code":-32602,"message":"Invalid params"},"id":14,"jsonrpc":"2.0"})"},
      {"other exception", R"({"jsonrpc":"2.0","id":15,"method":"test/fail","params":{"kind":"std"}})", errorAnswer("15", -32603, "Internal error", "boom")},
      {"not an exception", R"({"jsonrpc":"2.0","id":16,"method":"test/fail","params":{"kind":"other"}})", R"({"error":{"code":-32603,"message":"Internal error"},"id":16,"jsonrpc":"2.0"})"},
      {"typed params missing", R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"arguments":{}}})", errorAnswer("17", -32602, "Invalid params", R"(Missing member \"name\")")},
      {"typed params of wrong type", R"({"jsonrpc":"2.0","id":18,"method":"tools/call","params":{"name":5}})", errorAnswer("18", -32602, "Invalid params", R"(Member \"name\" must be a string)")},
      {"typed call", R"({"jsonrpc":"2.0","id":19,"method":"tools/call","params":{"name":"orvane_get_status"}})", R"({"id":19,"jsonrpc":"2.0","result":{"content":[{"text":"orvane_get_status","type":"text"}],"isError":false}})"},
      // A constant result: answered from its text, parameters still checked.
      {"constant result", R"({"jsonrpc":"2.0","id":40,"method":"tools/list"})", toolsAnswer("40")},
      {"constant result, string id", R"({"jsonrpc":"2.0","id":"x\"/y","method":"tools/list","params":{"cursor":"c"}})", toolsAnswer(R"("x\"/y")")},
      {"constant result, params of wrong type", R"({"jsonrpc":"2.0","id":41,"method":"tools/list","params":{"cursor":5}})", errorAnswer("41", -32602, "Invalid params", R"(Member \"cursor\" must be a string)")},
      {"constant result in a batch", R"([{"jsonrpc":"2.0","id":42,"method":"tools/list"},{"jsonrpc":"2.0","id":43,"method":"ping"}])", "[" + toolsAnswer("42") + "," + pingAnswer("43") + "]"},
      // Output form: sorted keys, "/" unescaped, data values, bad UTF-8 replaced.
      {"sorted keys and slashes", R"({"method":"test/echo","params":{"z/1":"a/b","a":{"y":1,"b":2}},"id":20,"jsonrpc":"2.0"})", R"({"id":20,"jsonrpc":"2.0","result":{"a":{"b":2,"y":1},"z/1":"a/b"}})"},
      {"data values", R"({"jsonrpc":"2.0","id":21,"method":"tools/call","params":{"name":"t","arguments":{"png":"data:image/png;base64,AAEC","plain":"data:;base64,SGk=","text":"data:x"}}})",
       R"({"id":21,"jsonrpc":"2.0","result":{"content":[{"text":"t","type":"text"}],"isError":false,"structuredContent":{"plain":"data:text/plain;base64,SGk=","png":"data:image/png;base64,AAEC","text":"data:x"}}})"},
      {"data values through a raw handler", R"({"jsonrpc":"2.0","id":23,"method":"test/echo","params":{"list":["data:;base64,AAEC",{"png":"data:image/png;base64,SGk="}]}})",
       R"({"id":23,"jsonrpc":"2.0","result":{"list":["data:text/plain;base64,AAEC",{"png":"data:image/png;base64,SGk="}]}})"},
      {"ill-formed UTF-8 in a result", R"({"jsonrpc":"2.0","id":22,"method":"test/badUtf8"})", "{\"id\":22,\"jsonrpc\":\"2.0\",\"result\":{\"text\":\"a\xEF\xBF\xBD" "b\"}}"},
      // Lines that get no answer.
      {"initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"unknown notification", R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{}})", ""},
      {"cancel of no request", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})", ""},
      {"client response", R"({"jsonrpc":"2.0","id":5,"result":{}})", ""},
      {"client error response", R"({"jsonrpc":"2.0","id":null,"error":{"code":-1,"message":"x"}})", ""},
      {"blank line", "  \r", ""},
  });
}

// The constant result is built lazily: not when it is registered and not at initialize, but on the
// first request for it. Later requests reuse it.
TEST(ServerBoundaryTest, AConstantResultIsMadeOnceByTheFirstRequestForIt) {
  ServerHarness harness;
  harness.initialize();
  EXPECT_EQ(harness.toolListsMade(), 0) << "nothing asked for it yet";
  // All three requests are sent before any answer is read, so they may be handled at the same time
  // and still share one build.
  for (const char* id : {"1", "2", "3"}) {
    harness.send(std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"method":"tools/list"})");
  }
  for (const char* id : {"1", "2", "3"}) EXPECT_EQ(harness.readLine(), toolsAnswer(id));
  EXPECT_EQ(harness.toolListsMade(), 1);
}

// Before initialize, only ping is answered normally. Other requests, including unknown methods,
// get "not initialized", and notifications get no answer at all. A failed initialize leaves the
// server uninitialized, and a second initialize after a successful one is refused.
TEST(ServerInitialisationTest, StrictServerRefusesRequestsUntilInitialized) {
  ServerHarness harness;
  // Only the prefix is shared: each case appends its own id and the closing text.
  const std::string notInitialized = R"({"error":{"code":-32600,"data":{"detail":"Server is not initialized"},"message":"Invalid Request: Server is not initialized"},"id":)";
  expectAnswers(harness, {
      {"tools before initialize", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})", notInitialized + R"(1,"jsonrpc":"2.0"})"},
      {"unknown method before initialize", R"({"jsonrpc":"2.0","id":2,"method":"nope"})", notInitialized + R"(2,"jsonrpc":"2.0"})"},
      {"ping before initialize", R"({"jsonrpc":"2.0","id":3,"method":"ping"})", pingAnswer("3")},
      {"notification before initialize", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"initialize without version", R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{}})", errorAnswer("4", -32602, "Invalid params", R"(Missing member \"protocolVersion\")")},
      {"still not initialized", R"({"jsonrpc":"2.0","id":5,"method":"test/echo"})", notInitialized + R"(5,"jsonrpc":"2.0"})"},
      {"initialize", R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})", testing::initializeAnswer(6, "2025-03-26")},
      // No "notifications/initialized" is needed before the first request.
      {"request after initialize", R"({"jsonrpc":"2.0","id":7,"method":"test/echo","params":{"a":1}})", R"({"id":7,"jsonrpc":"2.0","result":{"a":1}})"},
      {"second initialize", R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})", R"({"error":{"code":-32600,"data":{"detail":"Server is already initialized"},"message":"Invalid Request: Server is already initialized"},"id":8,"jsonrpc":"2.0"})"},
  });
}

// Batch members are handled in order, so the echo after initialize is served. With no params, the
// echo answers {}.
TEST(ServerInitialisationTest, InitializeInsideABatchTakesEffectForLaterMembers) {
  ServerHarness harness;
  harness.send(R"([{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}},{"jsonrpc":"2.0","id":2,"method":"test/echo"}])");
  EXPECT_EQ(harness.readLine(),
            "[" + testing::initializeAnswer(1, "2024-11-05") + R"(,{"id":2,"jsonrpc":"2.0","result":{}}])");
}

TEST(ServerInitialisationTest, NonStrictServerServesBeforeInitialize) {
  ServerHarness harness(Server::Configuration{.strict = false});
  harness.send(R"({"jsonrpc":"2.0","id":1,"method":"test/echo","params":{"a":1}})");
  EXPECT_EQ(harness.readLine(), R"({"id":1,"jsonrpc":"2.0","result":{"a":1}})");
}

// A supported version is echoed exactly. Anything else, such as a future date, an empty string or
// "2024-11-5" without a leading zero, gets the latest version. Each case uses a new harness
// because a second initialize is refused.
TEST(ServerInitialisationTest, AnswersTheRequestedVersionWhenSupportedElseTheLatest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"2099-01-01", "2025-11-25"}, {"", "2025-11-25"},
      {"2024-11-5", "2025-11-25"},
  };
  for (const auto& [requested, answered] : cases) {
    SCOPED_TRACE(requested);
    ServerHarness harness;
    harness.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                 requested + R"(","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})");
    EXPECT_EQ(harness.readLine(), testing::initializeAnswer(1, answered));
  }
}

TEST(ServerCancellationTest, CancelledRequestIsNeverAnswered) {
  const struct {
    const char* name;
    bool handlerRunning;
    const char* params;
  } cases[] = {
      {"cancelled while running", true, "{}"},
      {"cancelled on arrival", false, "{}"},
      // The client has let the request go: an answer of the handler's own is dropped too.
      {"handler answers its cancellation", true, R"({"answerCancelled":true})"},
  };
  for (const auto& [name, handlerRunning, params] : cases) {
    SCOPED_TRACE(name);
    ServerHarness harness;
    harness.initialize();
    const std::string request = std::string(R"({"jsonrpc":"2.0","id":1,"method":"test/wait","params":)") + params + "}";
    const std::string cancel =
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"user"}})";
    // Waiting for the handler to start ensures the cancellation arrives while the handler waits on
    // the gate.
    if (handlerRunning) {
      harness.send(request);
      ASSERT_TRUE(harness.gate().waitForStarted(1));
      harness.send(cancel);
    } else {
      // Both lines go in one write, so the cancellation can be read before the handler has run.
      harness.sendRaw(request + "\n" + cancel + "\n");
    }
    // Once the handler has counted its cancellation it has left its wait, so the ping sent next
    // cannot be answered before any answer for request 1 would be.
    ASSERT_TRUE(harness.gate().waitForCancelled(1));
    harness.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    // finish() returns every line written after initialize's answer. A single ping answer shows
    // that request 1 got no answer of any kind.
    EXPECT_THAT(harness.finish(), ElementsAre(pingAnswer("2")));
  }
}

// The number 1 and the string "1" are different request ids. Cancelling "1" stops only the second
// request, and releasing the gate lets the first one answer.
TEST(ServerCancellationTest, CancelsOnlyTheRequestWithThatIdAndType) {
  ServerHarness harness;
  harness.initialize();
  harness.send(R"({"jsonrpc":"2.0","id":1,"method":"test/wait"})");
  harness.send(R"({"jsonrpc":"2.0","id":"1","method":"test/wait"})");
  ASSERT_TRUE(harness.gate().waitForStarted(2));
  harness.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"1"}})");
  ASSERT_TRUE(harness.gate().waitForCancelled(1));
  harness.gate().release();
  EXPECT_THAT(harness.finish(),
              ElementsAre(R"({"id":1,"jsonrpc":"2.0","result":{"released":true}})"));
}

TEST(ServerLoopTest, EndOfInputCompletesAfterRequestsInFlightAreAnswered) {
  ServerHarness harness;
  harness.initialize();
  harness.send(R"({"jsonrpc":"2.0","id":1,"method":"test/wait"})");
  ASSERT_TRUE(harness.gate().waitForStarted(1));
  // Input ends while the handler still waits. The release after that shows the loop still delivers
  // that request's answer.
  harness.closeInput();
  harness.gate().release();
  EXPECT_THAT(harness.finish(),
              ElementsAre(R"({"id":1,"jsonrpc":"2.0","result":{"released":true}})"));
}

TEST(ServerLoopTest, StopCancelsRequestsAndEndsTheLoop) {
  ServerHarness harness;
  harness.initialize();
  harness.send(R"({"jsonrpc":"2.0","id":1,"method":"test/wait"})");
  ASSERT_TRUE(harness.gate().waitForStarted(1));
  // stop() cancels the request still in flight, and after that the server refuses to notify or to
  // start again.
  harness.server().stop();
  EXPECT_TRUE(harness.gate().waitForCancelled(1));
  harness.server().waitUntilCompleted();
  harness.server().stop();  // a second stop is harmless
  EXPECT_THROW(harness.server().notify("notifications/x", Value::object()), std::system_error);
  // start() throws Error before the transport on descriptors 0 and 1 is ever used.
  EXPECT_THROW(harness.server().start(std::make_shared<StdioTransport>(0, 1)), Error);
}

// At the end of input the owner waits for answers in flight with a bound; a
// request that never finishes cannot hold it, and stop() cancels it.
TEST(ServerLoopTest, WaitingForTheEndIsBoundedAndStopCancelsWhatRemains) {
  ServerHarness harness;
  harness.initialize();
  harness.send(R"({"jsonrpc":"2.0","id":1,"method":"test/wait"})");
  ASSERT_TRUE(harness.gate().waitForStarted(1));
  harness.closeInput();
  // Returns once end of input has been read, even though request 1 is still waiting on the gate.
  auto ended = std::async(std::launch::async, [&] { harness.server().waitForEndOfInput(); });
  ASSERT_EQ(ended.wait_for(testing::kWaitBound), std::future_status::ready);
  // With the request still in flight, waiting with a 50 ms deadline returns false instead of
  // blocking.
  EXPECT_FALSE(harness.server().waitUntilCompleted(std::chrono::steady_clock::now() +
                                                   std::chrono::milliseconds(50)));
  harness.server().stop();
  EXPECT_TRUE(harness.gate().waitForCancelled(1));
  EXPECT_TRUE(harness.server().waitUntilCompleted(std::chrono::steady_clock::now() + testing::kWaitBound));
  // Output never failed here, so no failure is recorded.
  EXPECT_EQ(harness.server().outputFailure(), std::nullopt);
}

// Output gone: the loop is over at once, with the error, and requests in
// flight are cancelled, as nobody can receive their answers.
TEST(ServerLoopTest, OutputFailureEndsTheLoopAndCancelsRequests) {
  ServerHarness harness;
  harness.initialize();
  harness.send(R"({"jsonrpc":"2.0","id":1,"method":"test/wait"})");
  ASSERT_TRUE(harness.gate().waitForStarted(1));
  harness.closeOutput();
  // Gives the server an answer to write into the closed pipe, so the write fails with broken_pipe.
  harness.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  auto ended = std::async(std::launch::async, [&] { harness.server().waitForEndOfInput(); });
  ASSERT_EQ(ended.wait_for(testing::kWaitBound), std::future_status::ready);
  EXPECT_TRUE(harness.server().waitUntilCompleted(std::chrono::steady_clock::now() + testing::kWaitBound));
  EXPECT_EQ(harness.server().outputFailure(), std::make_error_code(std::errc::broken_pipe));
  EXPECT_TRUE(harness.gate().waitForCancelled(1));
  EXPECT_THROW(harness.server().notify("notifications/x", Value::object()), std::system_error);
}

TEST(ServerLoopTest, NotificationsReachTheClientAsOneLine) {
  ServerHarness harness;
  // Notifications can be sent before initialize and from the test's own thread. null params leave
  // "params" out of the line.
  harness.server().notify<ResourceUpdatedNotification>({.uri = "orvane://status"});
  harness.server().notify("notifications/message", nullptr);
  EXPECT_THAT(harness.finish(),
              ElementsAre(R"({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"uri":"orvane://status"}})",
                          R"({"jsonrpc":"2.0","method":"notifications/message"})"));
}

// Large answers from many tasks and large notifications from other threads
// all overflow the pipe, so each line is written in several pieces.
TEST(ServerConcurrencyTest, ConcurrentAnswersAndNotificationsNeverInterleave) {
  constexpr int kRequests = 24;
  constexpr int kNotifiers = 4;
  constexpr int kNotificationsEach = 10;
  constexpr std::size_t kSize = 150000;
  ServerHarness harness;
  harness.initialize();

  std::string batch;
  for (int id = 0; id < kRequests; ++id) {
    // Ids 0 to 23 give the fills 'a' to 'x', so each answer's text shows which request it answers.
    const char fill = static_cast<char>('a' + id);
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
             R"(,"method":"test/big","params":{"fill":")" + fill + R"(","size":)" +
             std::to_string(kSize) + "}}\n";
  }
  // 24 separate lines in one write, not a JSON batch, so each answer is written as its own line.
  harness.sendRaw(batch);
  std::vector<std::thread> notifiers;
  for (int n = 0; n < kNotifiers; ++n) {
    notifiers.emplace_back([&harness, n] {
      for (int i = 0; i < kNotificationsEach; ++i) {
        harness.server().notify("test/noise",
                                {{"n", n}, {"pad", std::string(kSize, static_cast<char>('A' + n))}});
      }
    });
  }

  std::set<int> answered;
  int notifications = 0;
  // Exactly 24 answers plus 4 × 10 notifications, 64 lines, are expected.
  for (int count = 0; count < kRequests + kNotifiers * kNotificationsEach; ++count) {
    const auto line = harness.readLine();
    ASSERT_TRUE(line.has_value());
    // Parsing without exceptions turns an interleaved line into a discarded value, which is
    // reported with its first 200 characters.
    const Value message = Value::parse(*line, nullptr, false);
    ASSERT_FALSE(message.is_discarded()) << line->substr(0, 200);
    // Answers carry an id and notifications do not, which tells the two apart.
    if (message.contains("id")) {
      const int id = message["id"].get<int>();
      EXPECT_EQ(message["result"]["text"], std::string(kSize, static_cast<char>('a' + id)));
      answered.insert(id);
    } else {
      const int n = message["params"]["n"].get<int>();
      EXPECT_EQ(message["params"]["pad"], std::string(kSize, static_cast<char>('A' + n)));
      ++notifications;
    }
  }
  // Joined before finish(), so no notification can still be written while the server stops.
  for (auto& notifier : notifiers) notifier.join();
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(notifications, kNotifiers * kNotificationsEach);
  // No line is left after the 64 read: nothing was duplicated.
  EXPECT_THAT(harness.finish(), IsEmpty());
}

}  // namespace
}  // namespace orvane::mcp
