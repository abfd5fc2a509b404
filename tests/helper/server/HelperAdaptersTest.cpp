// The tool, resource and subscription handlers, driven through the whole
// helper in this process with the fake app client behind its runtime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/app-link/MCPXPCClientError.h"
#include "tests/helper/server/InProcessHelper.h"

namespace orvane {
namespace {

using mcp::Value;
using testing::FakeRuntimeClient;
using testing::InProcessHelper;
using testing::Release;

// The structured error of a failed tool call and, dumped, the text of a failed read: schemaVersion
// 1 with code, message and retryable.
Value errorDocument(const std::string& code, const std::string& message, bool retryable) {
  return {{"schemaVersion", 1}, {"error", {{"code", code}, {"message", message}, {"retryable", retryable}}}};
}

// A tool result's content: a single text item.
Value textContent(const std::string& text) { return Value::array({{{"type", "text"}, {"text", text}}}); }

// The one line the helper writes as a diagnostic per failure, e.g. diagnosticLine("APP_BUSY",
// "Busy.") gives "OrvaneMCP: APP_BUSY: Busy.\n".
std::string diagnosticLine(const std::string& code, const std::string& message) {
  return "OrvaneMCP: " + code + ": " + message + "\n";
}

// Fixed messages the helper gives for an absent app and for a reply it cannot use; the rows expect
// them verbatim.
const std::string kNotRunning = "Orvane is not running or its MCP integration is unavailable.";
const std::string kNotCompleted = "Orvane could not complete the local request.";

// The display text is taken only from a non-empty string in the top-level displayText; every other
// shape falls back to "Orvane updated.", while structuredContent is the reply as parsed.
TEST(ToolCallTest, AnswersWithTheAppsReplyAndItsDisplayText) {
  struct Row {
    std::string reply;
    std::string text;
  };
  // Whitespace-only text counts as present and is kept as is; an empty string, a number, null, an
  // array, a nested displayText or a top-level array all fall back.
  const Row rows[] = {
      {R"({"displayText":"Session started.","session":{"mode":"system"}})", "Session started."},
      {R"({"displayText":"   "})", "   "},
      {R"({"displayText":""})", "Orvane updated."},
      {R"({"displayText":5})", "Orvane updated."},
      {R"({"displayText":null})", "Orvane updated."},
      {R"({"displayText":["x"]})", "Orvane updated."},
      {R"({"status":{"displayText":"nested"}})", "Orvane updated."},
      {R"(["displayText"])", "Orvane updated."},
      {R"({"url":"https://example.com/a"})", "Orvane updated."},
  };
  // One helper for every row: a connectCount of 1 at the end shows the runtime connected once and
  // reused that connection for all nine calls.
  InProcessHelper helper;
  for (const Row& row : rows) {
    // The reply is replaced before each call, so each row sees only its own.
    helper.app().onPerform(FakeRuntimeClient::replies(row.reply));
    const Value answer = helper.call(
        "tools/call", {{"name", "orvane_set_session"}, {"arguments", {{"mode", "system"}, {"duration", "hours1"}}}});
    const Value expected = {
        {"content", textContent(row.text)}, {"structuredContent", Value::parse(row.reply)}, {"isError", false}};
    EXPECT_EQ(answer["result"], expected) << row.reply;
  }
  EXPECT_TRUE(helper.takeDiagnostics().empty());
  EXPECT_EQ(helper.app().connectCount(), 1);
}

// The payload is encoded again from the parsed arguments rather than passed through, so "/" comes
// back as "\/". Absent and empty arguments both send {}.
TEST(ToolCallTest, SendsTheToolNameAndAFreshEncodingOfTheArguments) {
  struct Row {
    std::string name;
    Value arguments;  // null: the call has none
    std::string payload;
  };
  // For example "data:;base64,aGk=" returns as "data:text\/plain;base64,aGk=", while "data: not
  // base64" is not read as data and comes back unchanged.
  const Row rows[] = {
      {"orvane_get_status", nullptr, "{}"},
      {"orvane_stop_session", Value::object(), "{}"},
      // Outside the schema: forwarded unchanged, the app decides.
      {"orvane_set_battery_threshold", {{"percent", 50}}, R"({"percent":50})"},
      {"orvane_set_language",
       {{"language", "zh-Hans"}, {"requestId", "a/b"}},
       R"({"language":"zh-Hans","requestId":"a\/b"})"},
      // Data URLs are read as data and written back from their bytes.
      {"orvane_set_launch_at_login",
       {{"requestId", "data:;base64,aGk="}},
       R"({"requestId":"data:text\/plain;base64,aGk="})"},
      {"orvane_set_launch_at_login",
       {{"requestId", "data:application/json;base64,e30="}},
       R"({"requestId":"data:application\/json;base64,e30="})"},
      {"orvane_set_launch_at_login",
       {{"enabled", true}, {"requestId", "data: not base64"}},
       R"({"enabled":true,"requestId":"data: not base64"})"},
  };
  InProcessHelper helper;
  for (const Row& row : rows) {
    Value params = {{"name", row.name}};
    // A null row means params carry no arguments member at all, unlike the row with an empty
    // object.
    if (!row.arguments.is_null()) params["arguments"] = row.arguments;
    EXPECT_EQ(helper.call("tools/call", params)["result"]["isError"], false);
    // requests() accumulates across rows, so back() is the request this row's call made.
    const auto sent = helper.app().requests().back();
    EXPECT_EQ(sent.action, row.name);
    EXPECT_EQ(sent.payload, row.payload);
  }
}

// Row's defaults describe a call that succeeds; each row overrides only the stage that fails, and
// the expected code, message and retryable flag.
TEST(ToolCallTest, AnswersEveryFailureWithTheErrorDocumentAndOneDiagnosticLine) {
  struct Row {
    std::string label;
    std::string name = "orvane_get_status";
    FakeRuntimeClient::ConnectBehaviour connect = FakeRuntimeClient::connectsWith(FakeRuntimeClient::authenticated());
    FakeRuntimeClient::PerformBehaviour perform = FakeRuntimeClient::replies("{}");
    std::string code;
    std::string message;
    bool retryable;
    bool reachesTheApp = true;
  };
  // Wraps an error as the exception a perform raises.
  auto failing = [](MCPXPCClientError error) { return FakeRuntimeClient::failsWith(std::make_exception_ptr(error)); };
  // Tool names match case-sensitively. An app code is kept only if the helper knows it: "app_busy"
  // becomes INTERNAL_ERROR but keeps the app's "Busy." and retryable true. Replies that are not
  // JSON or not UTF-8, or that carry a NUL with more bytes after the JSON, all give kNotCompleted.
  const Row rows[] = {
      {.label = "upper-case name",
       .name = "ORVANE_GET_STATUS",
       .code = "INVALID_ARGUMENT",
       .message = "Unknown Orvane tool.",
       .retryable = false,
       .reachesTheApp = false},
      {.label = "unknown name",
       .name = "orvane_launch",
       .code = "INVALID_ARGUMENT",
       .message = "Unknown Orvane tool.",
       .retryable = false,
       .reachesTheApp = false},
      {.label = "no app",
       .connect = FakeRuntimeClient::failsToConnect(MCPXPCClientError::appNotRunning()),
       .code = "APP_NOT_RUNNING",
       .message = kNotRunning,
       .retryable = true,
       .reachesTheApp = false},
      {.label = "pairing",
       .connect = FakeRuntimeClient::connectsWith(FakeRuntimeClient::approvalRequired()),
       .code = "CLIENT_UNPAIRED",
       .message = "Approve this client in Orvane Settings before trying again.",
       .retryable = false,
       .reachesTheApp = false},
      {.label = "time-out",
       .perform = failing(MCPXPCClientError::timedOut()),
       .code = "APP_BUSY",
       .message = "Orvane did not respond before the local timeout.",
       .retryable = true},
      {.label = "wait cancelled",
       .perform = failing(MCPXPCClientError::cancelled()),
       .code = "INTERNAL_ERROR",
       .message = "The Orvane request was cancelled.",
       .retryable = false},
      {.label = "revoked",
       .perform = failing(MCPXPCClientError::clientRevoked()),
       .code = "CLIENT_REVOKED",
       .message = "This client was revoked in Orvane Settings.",
       .retryable = false},
      {.label = "app's own code",
       .perform = failing(MCPXPCClientError::remote("BATTERY_BLOCKED", "Plug in/charge.", true)),
       .code = "BATTERY_BLOCKED",
       .message = "Plug in/charge.",
       .retryable = true},
      {.label = "unknown app code",
       .perform = failing(MCPXPCClientError::remote("app_busy", "Busy.", true)),
       .code = "INTERNAL_ERROR",
       .message = "Busy.",
       .retryable = true},
      {.label = "reply not JSON",
       .perform = FakeRuntimeClient::replies("not json"),
       .code = "INTERNAL_ERROR",
       .message = kNotCompleted,
       .retryable = false},
      {.label = "reply not UTF-8",
       .perform = FakeRuntimeClient::replies("{\"a\":\"\xff\"}"),
       .code = "INTERNAL_ERROR",
       .message = kNotCompleted,
       .retryable = false},
      {.label = "reply with a NUL byte after its JSON",
       .perform = FakeRuntimeClient::replies(std::string(R"({"displayText":"Done."})") + '\0' + "garbage"),
       .code = "INTERNAL_ERROR",
       .message = kNotCompleted,
       .retryable = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A fresh helper per row, so diagnostics, requests and clientsMade count this row alone.
    InProcessHelper helper;
    helper.app().onConnect(row.connect);
    helper.app().onPerform(row.perform);
    const Value answer = helper.call("tools/call", {{"name", row.name}});
    const Value expected = {{"content", textContent(row.message)},
                            {"structuredContent", errorDocument(row.code, row.message, row.retryable)},
                            {"isError", true}};
    EXPECT_EQ(answer["result"], expected);
    EXPECT_EQ(helper.takeDiagnostics(), std::vector<std::string>{diagnosticLine(row.code, row.message)});
    // Failures before the perform (unknown name, no app, pairing) leave no request at the app; the
    // rest made exactly one.
    EXPECT_EQ(helper.app().requests().size(), row.reachesTheApp ? 1u : 0u);
    // An unknown tool is refused before any runtime client is created, not just before a request
    // is sent.
    if (row.code == "INVALID_ARGUMENT") {
      EXPECT_EQ(helper.clientsMade(), 0) << "an unknown tool reaches no runtime";
    }
  }
}

// The app is held on a Release until after the cancellation, so its late reply must be dropped
// instead of answered.
TEST(ToolCallTest, ACallCancelledWhileTheAppWorksGetsNoAnswerAndNoDiagnostic) {
  InProcessHelper helper;
  Release appAnswers;
  helper.app().onPerform([&appAnswers](std::string, Data, std::stop_token) -> asio::awaitable<Data> {
    co_await appAnswers.wait();
    co_return orvane::testing::bytes(R"({"displayText":"Too late."})");
  });
  const int id = helper.send("tools/call", {{"name", "orvane_set_session"}});
  // Waiting for the request makes the cancellation arrive while the perform is suspended, not
  // before it starts.
  ASSERT_TRUE(helper.app().waitForRequests(1));
  helper.sendLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) +
                  "}}");
  // A round trip after the cancellation line, before the app is let go.
  EXPECT_EQ(helper.call("ping", Value::object())["result"], Value::object());
  appAnswers.open();

  // finish() returns the messages still pending at shutdown; a notification has no id, so value()
  // gives null, which never equals the cancelled id.
  for (const Value& message : helper.finish()) EXPECT_NE(message.value("id", Value()), id) << message.dump();
  EXPECT_TRUE(helper.takeDiagnostics().empty());
}

// The list is fixed and ignores a cursor: empty params and cursor "next" both get all three
// resources.
TEST(ResourceTest, ListsTheThreeResources) {
  InProcessHelper helper;
  const Value expected = Value::parse(R"([
    {"name":"Orvane status","uri":"orvane://status","mimeType":"application/json",
     "description":"Current session, battery, language, and Launch at Login state."},
    {"name":"Orvane capabilities","uri":"orvane://capabilities","mimeType":"application/json",
     "description":"Stable protocol capabilities and current app availability."},
    {"name":"Orvane activity","uri":"orvane://activity","mimeType":"application/json",
     "description":"Bounded in-memory activity for the current app run."}])");
  for (const Value& params : {Value::object(), Value{{"cursor", "next"}}}) {
    EXPECT_EQ(helper.call("resources/list", params)["result"], (Value{{"resources", expected}}));
  }
}

// Status and activity text is the app's bytes unchanged, even empty or not JSON; only invalid
// UTF-8 is altered, "\xff" and the lone lead byte "\xc3" each becoming one U+FFFD. Each read is
// sent as action "read:" plus the URI, with payload {}.
TEST(ResourceTest, ReadsStatusAndActivityFromTheAppAsTheyCame) {
  struct Row {
    std::string uri;
    std::string reply;
    std::string text;
  };
  const Row rows[] = {
      {"orvane://status", R"({ "session" : "a/b" })", R"({ "session" : "a/b" })"},
      {"orvane://activity", R"({"entries":[]})", R"({"entries":[]})"},
      {"orvane://status", "", ""},
      {"orvane://activity", "not json", "not json"},
      {"orvane://status", "a\xff\xc3z", "a\xef\xbf\xbd\xef\xbf\xbdz"},
  };
  InProcessHelper helper;
  for (const Row& row : rows) {
    helper.app().onPerform(FakeRuntimeClient::replies(row.reply));
    const Value answer = helper.call("resources/read", {{"uri", row.uri}});
    EXPECT_EQ(answer["result"],
              (Value{{"contents", {{{"uri", row.uri}, {"mimeType", "application/json"}, {"text", row.text}}}}}));
    const auto sent = helper.app().requests().back();
    EXPECT_EQ(sent.action, "read:" + row.uri);
    EXPECT_EQ(sent.payload, "{}");
  }
  EXPECT_TRUE(helper.takeDiagnostics().empty());
}

// A failed read is not a JSON-RPC error: it is normal contents whose text is the error document,
// plus one diagnostic line.
TEST(ResourceTest, AFailedReadIsTheErrorDocumentWithOneDiagnosticLine) {
  struct Row {
    std::string uri;
    FakeRuntimeClient::ConnectBehaviour connect;
    FakeRuntimeClient::PerformBehaviour perform;
    std::string text;
    std::string diagnostic;
  };
  const Row rows[] = {
      {"orvane://status", FakeRuntimeClient::failsToConnect(MCPXPCClientError::appNotRunning()),
       FakeRuntimeClient::replies("{}"), errorDocument("APP_NOT_RUNNING", kNotRunning, true).dump(),
       diagnosticLine("APP_NOT_RUNNING", kNotRunning)},
      {"orvane://activity", FakeRuntimeClient::connectsWith(FakeRuntimeClient::authenticated()),
       FakeRuntimeClient::failsWith(std::make_exception_ptr(MCPXPCClientError::remote("APP_BUSY", "Later/now.", true))),
       R"({"error":{"code":"APP_BUSY","message":"Later\/now.","retryable":true},"schemaVersion":1})",
       diagnosticLine("APP_BUSY", "Later/now.")},
      // A message that cannot be written as JSON gives the fixed document.
      {"orvane://status", FakeRuntimeClient::connectsWith(FakeRuntimeClient::authenticated()),
       FakeRuntimeClient::failsWith(std::make_exception_ptr(MCPXPCClientError::remote("APP_BUSY", "\xff", false))),
       R"({"schemaVersion":1,"error":{"code":"INTERNAL_ERROR","retryable":false}})",
       diagnosticLine("APP_BUSY", "\xff")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    InProcessHelper helper;
    helper.app().onConnect(row.connect);
    helper.app().onPerform(row.perform);
    const Value answer = helper.call("resources/read", {{"uri", row.uri}});
    const Value& content = answer["result"]["contents"].at(0);
    EXPECT_EQ(content["uri"], row.uri);
    EXPECT_EQ(content["mimeType"], "application/json");
    // The helper's own encoder: keys in no fixed order, "/" escaped.
    EXPECT_EQ(Value::parse(content["text"].get<std::string>(), nullptr, false), Value::parse(row.text, nullptr, false));
    const std::string text = content["text"];
    // The escaped "/" is checked on the raw text, where parsing would hide it.
    if (text.find("Later") != std::string::npos) {
      EXPECT_NE(text.find(R"(Later\/now.)"), std::string::npos);
    }
    // The fixed document has no message member, so it must match byte for byte.
    if (text.find("message") == std::string::npos) {
      EXPECT_EQ(text, row.text) << "the fixed text";
    }
    EXPECT_EQ(helper.takeDiagnostics(), std::vector<std::string>{row.diagnostic});
  }
}

// Capabilities never reach the app: appAvailable comes from a probe run on each read (three reads,
// three probes), and no runtime client is made.
TEST(ResourceTest, CapabilitiesAreBuiltHereWithAFreshProbePerRead) {
  InProcessHelper helper;
  for (const bool available : {true, false, false}) {
    helper.appAvailable = available;
    const Value content = helper.call("resources/read", {{"uri", "orvane://capabilities"}})["result"]["contents"].at(0);
    EXPECT_EQ(content["uri"], "orvane://capabilities");
    EXPECT_EQ(content["mimeType"], "application/json");
    const std::string text = content["text"];
    // The encoder escapes "/", so the raw text holds the URI with each slash as "\/".
    EXPECT_NE(text.find(R"("orvane:\/\/status")"), std::string::npos) << text;
    EXPECT_EQ(Value::parse(text), Value::parse(R"({
        "schemaVersion":1,"protocolVersion":"2025-11-25","appAvailable":)" +
                                               std::string(available ? "true" : "false") + R"(,
        "statusSubscriptions":true,
        "tools":["orvane_get_status","orvane_set_session","orvane_stop_session",
                 "orvane_set_battery_threshold","orvane_set_launch_at_login","orvane_set_language"],
        "resources":["orvane://status","orvane://capabilities","orvane://activity"]})"));
  }
  EXPECT_EQ(helper.probes, 3);
  EXPECT_EQ(helper.clientsMade(), 0);
  EXPECT_TRUE(helper.takeDiagnostics().empty());
}

TEST(ResourceTest, RefusesURIsOutsideTheThree) {
  struct Row {
    std::string method;
    std::string uri;
    std::string detail;
  };
  const std::string unknown = "Unknown Orvane resource URI.";
  const std::string statusOnly = "Only orvane://status supports subscriptions.";
  const Row rows[] = {
      {"resources/read", "ORVANE://STATUS", unknown},
      {"resources/read", "orvane://status/", unknown},
      {"resources/read", "", unknown},
      {"resources/subscribe", "orvane://capabilities", statusOnly},
      {"resources/subscribe", "orvane://activity", statusOnly},
      {"resources/subscribe", "orvane://Status", statusOnly},
      {"resources/unsubscribe", "orvane://capabilities", statusOnly},
      {"resources/unsubscribe", "orvane://activity", statusOnly},
  };
  InProcessHelper helper;
  for (const Row& row : rows) {
    const Value answer = helper.call(row.method, {{"uri", row.uri}});
    EXPECT_EQ(
        answer["error"],
        (Value{{"code", -32602}, {"message", "Invalid params: " + row.detail}, {"data", {{"detail", row.detail}}}}))
        << row.method << " " << row.uri;
  }
  EXPECT_TRUE(helper.takeDiagnostics().empty());
  EXPECT_EQ(helper.clientsMade(), 0);
  EXPECT_EQ(helper.app().subscribeCount(), 0);
}

// Each status event becomes one updated notification with only the URI; an error delivered to the
// subscription sends nothing, so four deliveries give three notifications.
TEST(SubscriptionTest, EachStatusEventIsOneUpdateNotificationWithoutThePayload) {
  InProcessHelper helper;
  EXPECT_EQ(helper.call("resources/subscribe", {{"uri", "orvane://status"}})["result"], Value::object());
  auto subscription = helper.app().subscriptions().at(0);
  subscription->deliver(orvane::testing::bytes(R"({"session":"on"})"));
  subscription->deliver(MCPXPCClientError::appNotRunning());  // an ended subscription tells nobody
  subscription->deliver(orvane::testing::bytes("{}"));
  subscription->deliver(orvane::testing::bytes("{}"));

  const Value update = {
      {"jsonrpc", "2.0"}, {"method", "notifications/resources/updated"}, {"params", {{"uri", "orvane://status"}}}};
  for (int n = 0; n < 3; ++n) EXPECT_EQ(helper.nextMessage(), update);

  // Subscribing again leaves one subscription at the app.
  EXPECT_EQ(helper.call("resources/subscribe", {{"uri", "orvane://status"}})["result"], Value::object());
  // Subscribing again cancelled the first app subscription once and opened a second one.
  EXPECT_EQ(subscription->cancelCount(), 1);
  auto replacement = helper.app().subscriptions().at(1);
  replacement->deliver(orvane::testing::bytes("{}"));
  EXPECT_EQ(helper.nextMessage(), update);

  EXPECT_EQ(helper.call("resources/unsubscribe", {{"uri", "orvane://status"}})["result"], Value::object());
  EXPECT_EQ(replacement->cancelCount(), 1);
  // A second unsubscribe, with nothing subscribed, still answers with an empty result.
  EXPECT_EQ(helper.call("resources/unsubscribe", {{"uri", "orvane://status"}})["result"], Value::object());
  EXPECT_TRUE(helper.takeNotifications().empty());
  // Nothing follows the unsubscribe, not even at shutdown.
  EXPECT_TRUE(helper.finish().empty());
  EXPECT_TRUE(helper.takeDiagnostics().empty());
}

// Unlike a failed tool call, a failed subscribe is a JSON-RPC -32603 error whose detail is "CODE:
// message", and that same detail makes up the diagnostic line.
TEST(SubscriptionTest, AFailedSubscribeIsAnInternalErrorWithOneDiagnosticLine) {
  struct Row {
    FakeRuntimeClient::ConnectBehaviour connect;
    FakeRuntimeClient::SubscribeBehaviour subscribe;
    std::string detail;
  };
  // In the first row the subscribe behaviour is never run, since connecting fails first.
  const Row rows[] = {
      {FakeRuntimeClient::failsToConnect(MCPXPCClientError::appNotRunning()),
       [](std::stop_token) -> asio::awaitable<void> { co_return; }, "APP_NOT_RUNNING: " + kNotRunning},
      {FakeRuntimeClient::connectsWith(FakeRuntimeClient::authenticated()),
       [](std::stop_token) -> asio::awaitable<void> { throw MCPXPCClientError::mcpDisabled(); },
       "MCP_DISABLED: Enable MCP integration in Orvane Settings."},
      {FakeRuntimeClient::connectsWith(FakeRuntimeClient::authenticated()),
       [](std::stop_token) -> asio::awaitable<void> { throw MCPXPCClientError::remote("APP_BUSY", "Busy.", true); },
       "APP_BUSY: Busy."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    InProcessHelper helper;
    helper.app().onConnect(row.connect);
    helper.app().onSubscribe(row.subscribe);
    const Value answer = helper.call("resources/subscribe", {{"uri", "orvane://status"}});
    EXPECT_EQ(
        answer["error"],
        (Value{{"code", -32603}, {"message", "Internal error: " + row.detail}, {"data", {{"detail", row.detail}}}}));
    EXPECT_EQ(helper.takeDiagnostics(), std::vector<std::string>{"OrvaneMCP: " + row.detail + "\n"});
  }
}

}  // namespace
}  // namespace orvane
