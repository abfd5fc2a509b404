// JSON from the app nested up to the bound that the helper's own input has,
// and past it: the whole helper in this process over the real XPC client and
// IPC layer, with the in-process fake app sending the nested documents. A
// deeper one is the app's malformed answer wherever it arrives, and never
// drives a recursion as deep as its nesting.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "helper/app-link/MCPXPCClient.h"
#include "platform/support/BoundedJson.h"
#include "tests/helper/runtime/XPCServedRuntimeClient.h"
#include "tests/helper/server/InProcessHelper.h"
#include "tests/support/FakeApp.h"

namespace orvane {
namespace {

using mcp::Value;
using testing::FakeApp;
using testing::InProcessHelper;

constexpr int kBound = support::maxJsonNestingDepth;
constexpr const char* kMalformedAnswer = "Orvane rejected an invalid local protocol response.";

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// An object nested `depth` deep in all: its member `name` holds arrays one
// level less deep, after the members given before it.
std::string nestedObject(int depth, const std::string& members, const std::string& name) {
  return "{" + members + "\"" + name + "\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// The whole helper over the real XPC client to the app.
std::unique_ptr<InProcessHelper> helperOver(const std::shared_ptr<FakeApp>& app) {
  return std::make_unique<InProcessHelper>([app] {
    return std::make_shared<testing::XPCServedRuntimeClient>(MCPXPCClient::create(
        app->endpointProvider(), std::make_shared<testing::UncheckedCredentials>('d', "Depth Test"),
        MCPXPCClient::kMaximumTimeout));  // no test here tests the limit: none may race it
  });
}

class AppReplyDepthTest : public ::testing::Test {
 protected:
  ~AppReplyDepthTest() override {
    helper_.reset();
    app_->stop();
  }

  // Every perform answered with `reply`.
  void appReplies(const std::string& reply) {
    app_->onPerform([payload = bytesOf(reply)](FakeApp::Ref<MCPXPCRequest>, MCPXPCAppService::ResponseReply answer) {
      answer(std::make_shared<const MCPXPCResponse>(1, payload, std::nullopt));
    });
  }

  void expectMalformedAnswerDiagnostic() {
    EXPECT_EQ(helper_->takeDiagnostics(),
              std::vector<std::string>{std::string("OrvaneMCP: INTERNAL_ERROR: ") + kMalformedAnswer + "\n"});
  }

  std::shared_ptr<FakeApp> app_ = FakeApp::start();
  std::unique_ptr<InProcessHelper> helper_ = helperOver(app_);
};

TEST_F(AppReplyDepthTest, AToolReplyPastTheBoundIsTheAppsMalformedAnswer) {
  const std::string atBound = nestedObject(kBound, R"("displayText":"Deep.",)", "status");
  appReplies(atBound);
  const Value passed = helper_->call("tools/call", {{"name", "orvane_get_status"}})["result"];
  EXPECT_EQ(passed["isError"], false);
  EXPECT_EQ(passed["content"][0]["text"], "Deep.");
  EXPECT_EQ(passed["structuredContent"], Value::parse(atBound));
  EXPECT_TRUE(helper_->takeDiagnostics().empty());

  for (const int depth : {kBound + 1, 40'000, 100'000}) {
    SCOPED_TRACE(depth);
    appReplies(nestedObject(depth, R"("displayText":"Deep.",)", "status"));
    const Value refused = helper_->call("tools/call", {{"name", "orvane_get_status"}})["result"];
    EXPECT_EQ(refused["isError"], true);
    EXPECT_EQ(refused["content"][0]["text"], kMalformedAnswer);
    EXPECT_EQ(refused["structuredContent"]["error"]["code"], "INTERNAL_ERROR");
    expectMalformedAnswerDiagnostic();
  }
}

// A read passes the app's document on unparsed, and is bounded all the same.
TEST_F(AppReplyDepthTest, AResourceReadPastTheBoundIsTheAppsMalformedAnswer) {
  const std::string atBound = nestedObject(kBound, "", "session");
  appReplies(atBound);
  EXPECT_EQ(helper_->call("resources/read", {{"uri", "orvane://status"}})["result"]["contents"][0]["text"], atBound);

  for (const int depth : {kBound + 1, 100'000}) {
    SCOPED_TRACE(depth);
    appReplies(nestedObject(depth, "", "session"));
    const Value text = helper_->call("resources/read", {{"uri", "orvane://activity"}})["result"]["contents"][0]["text"];
    const Value document = Value::parse(text.get<std::string>());
    EXPECT_EQ(document["error"]["code"], "INTERNAL_ERROR");
    EXPECT_EQ(document["error"]["message"], kMalformedAnswer);
    expectMalformedAnswerDiagnostic();
  }
}

TEST_F(AppReplyDepthTest, AStatusEventPastTheBoundIsDropped) {
  ASSERT_EQ(helper_->call("resources/subscribe", {{"uri", "orvane://status"}})["result"], Value::object());
  const auto record = app_->record();
  ASSERT_EQ(record.subscriptions.size(), 1u);
  const std::string subscription = record.subscriptions[0]->subscriptionIdentifier();

  // In the order sent: the deep ones would be heard before the one at the bound.
  app_->sendEvent(subscription, bytesOf(nestedObject(kBound + 1, "", "session")));
  app_->sendEvent(subscription, bytesOf(nestedObject(100'000, "", "session")));
  app_->sendEvent(subscription, bytesOf(nestedObject(kBound, "", "session")));
  EXPECT_EQ(helper_->nextMessage()["method"], "notifications/resources/updated");
  // A reply on the same connection comes after the events; whatever they
  // caused has been sent before its answer.
  EXPECT_EQ(helper_->call("tools/call", {{"name", "orvane_get_status"}})["result"]["isError"], false);
  EXPECT_EQ(helper_->call("ping", Value::object())["result"], Value::object());
  EXPECT_TRUE(helper_->takeNotifications().empty()) << "one notification, for the event at the bound";
}

// The handshake's record of the trusted client: at the bound the calls go
// through; past it the connection is refused as the app's malformed answer.
TEST_F(AppReplyDepthTest, AHandshakeRecordPastTheBoundIsTheAppsMalformedAnswer) {
  for (const int depth : {kBound, kBound + 1, 100'000}) {
    SCOPED_TRACE(depth);
    helper_.reset();  // one at a time: each takes standard error over
    helper_ = helperOver(app_);
    const Data client = bytesOf(nestedObject(depth, R"("clientIdentifier":"c","displayName":"d",)", "extra"));
    app_->onProof([client](FakeApp::Ref<MCPXPCAuthenticationProof>, MCPXPCAppService::ResultReply reply) {
      reply(std::make_shared<const MCPXPCAuthenticationResult>(1, MCPXPCAuthenticationState::trusted, client,
                                                               std::nullopt),
            nullptr);
    });
    const Value result = helper_->call("tools/call", {{"name", "orvane_get_status"}})["result"];
    if (depth <= kBound) {
      EXPECT_EQ(result["isError"], false);
      EXPECT_TRUE(helper_->takeDiagnostics().empty());
    } else {
      EXPECT_EQ(result["isError"], true);
      EXPECT_EQ(result["content"][0]["text"], kMalformedAnswer);
      expectMalformedAnswerDiagnostic();
    }
  }
}

}  // namespace
}  // namespace orvane
