// A listener whose delegate decides peers concurrently: a slow decision holds
// up no other peer, and a held peer's messages still arrive in order, each
// call answered once, after it is accepted.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "tests/platform/ipc/TestSupport.h"

namespace orvane::ipc::testing {
namespace {

constexpr const char* kService = "test.concurrent";

// Serves TestService's notify: and echo:withReply:, keeping the texts in the
// order they arrive.
class RecordingServer final : public ExportedObject {
 public:
  void handle(std::string_view selector, Values arguments, ReplyFunction reply) override {
    const auto text = std::dynamic_pointer_cast<const TestText>(arguments.at(0));
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(text ? text->text() : "?");
    }
    if (selector == "echo:withReply:") reply(std::move(arguments));
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;  // guards texts_
  std::vector<std::string> texts_;
};

// Holds its first decision until released; accepts every peer at once otherwise.
class HoldingDelegate final : public ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = std::exchange(firstPending_, false);
    }
    auto server = std::make_shared<RecordingServer>();
    if (first) {
      firstServer = server;
      entered.set_value();
      if (release.wait_for(kGenerousBound) != std::future_status::ready) return false;
    }
    connection->setExportedInterface(testServiceInterface());
    connection->setExportedObject(server);
    connection->activate();
    return true;
  }
  bool acceptsConcurrently() const override { return true; }

  std::promise<void> entered;
  std::shared_future<void> release;
  std::shared_ptr<RecordingServer> firstServer;  // set before `entered`

 private:
  std::mutex mutex_;  // guards firstPending_
  bool firstPending_ = true;
};

TEST(ConcurrentDelegateTest, SlowDecisionHoldsUpNoOtherPeerAndKeepsItsPeersOrder) {
  RuntimeDirectory runtime;
  std::promise<void> release;
  auto delegate = std::make_shared<HoldingDelegate>();
  delegate->release = release.get_future().share();
  auto entered = delegate->entered.get_future();
  auto listener = Listener::service(kService);
  listener->setDelegate(delegate);
  listener->activate();

  auto held = activated(Connection::create(kService));
  auto proxy = held->remoteObjectProxy(nullptr);
  for (const char* text : {"one", "two", "three"}) proxy.invoke("notify:", {std::make_shared<TestText>(text)});
  auto heldReply = std::make_shared<std::promise<std::string>>();
  auto heldReplies = std::make_shared<std::atomic<int>>(0);
  proxy.invoke("echo:withReply:", {std::make_shared<TestText>("four")}, [heldReply, heldReplies](Values values) {
    if (++*heldReplies == 1) heldReply->set_value(describe(CallResult(std::move(values))));
  });
  ASSERT_EQ(entered.wait_for(kGenerousBound), std::future_status::ready);

  // Decided while the first peer's decision is still pending.
  auto other = activated(Connection::create(kService));
  EXPECT_EQ(describe(call(other, "echo:withReply:", {std::make_shared<TestText>("other")})), "other");

  release.set_value();
  auto reply = heldReply->get_future();
  ASSERT_EQ(reply.wait_for(kGenerousBound), std::future_status::ready);
  EXPECT_EQ(reply.get(), "four");
  EXPECT_EQ(delegate->firstServer->texts(), (std::vector<std::string>{"one", "two", "three", "four"}));
  // One more round trip: a second reply to "four" would have arrived before it.
  EXPECT_EQ(describe(call(held, "echo:withReply:", {std::make_shared<TestText>("five")})), "five");
  EXPECT_EQ(heldReplies->load(), 1);

  held->invalidate();
  other->invalidate();
  listener->invalidate();
}

}  // namespace
}  // namespace orvane::ipc::testing
