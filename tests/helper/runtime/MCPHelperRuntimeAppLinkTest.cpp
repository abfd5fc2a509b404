// The runtime over the real XPC client and IPC layer, with the in-process
// fake app at the other end: what the runtime decides reaches the app.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "helper/app-link/MCPXPCClient.h"
#include "helper/runtime/MCPHelperRuntime.h"
#include "platform/support/Executor.h"
#include "tests/helper/runtime/FakeRuntimeClient.h"
#include "tests/helper/runtime/XPCServedRuntimeClient.h"
#include "tests/support/FakeApp.h"
#include "tests/support/WaitBound.h"

namespace orvane {
namespace {

using orvane::testing::bytes;
using orvane::testing::FakeApp;
using orvane::testing::kWaitBound;
using orvane::testing::text;

// Waits up to kWaitBound and throws WaitTimeout, so a hung call fails the test instead of blocking
// it. get rethrows any error the call ended with.
template <class T>
T finish(std::future<T> call) {
  if (call.wait_for(kWaitBound) != std::future_status::ready) throw orvane::testing::WaitTimeout("call");
  return call.get();
}

class RuntimeOverAppLinkTest : public ::testing::Test {
 protected:
  // runtime_ is stopped first, while the fake app it talks to is still running.
  ~RuntimeOverAppLinkTest() override {
    runtime_->stop();
    app_->stop();
  }

  // Every request carries the payload {"n":1}; the tests expect that same text as the reply.
  std::future<Data> request(std::string action) {
    return asio::co_spawn(support::sharedExecutor(), runtime_->request(std::move(action), bytes(R"({"n":1})")),
                          asio::use_future);
  }

  std::shared_ptr<FakeApp> app_ = FakeApp::start();
  // Each call of this factory builds a new XPC client against the fake app's endpoint. The second
  // lambda is the availability probe, and it always answers true.
  std::shared_ptr<MCPHelperRuntime> runtime_ = MCPHelperRuntime::create(
      [app = app_]() -> std::shared_ptr<MCPHelperRuntimeClient> {
        return std::make_shared<orvane::testing::XPCServedRuntimeClient>(MCPXPCClient::create(
            app->endpointProvider(), std::make_shared<orvane::testing::UncheckedCredentials>('b', "Runtime Test"),
            MCPXPCClient::kMaximumTimeout));  // no test here tests the limit: none may race it
      },
      []() -> asio::awaitable<bool> { co_return true; });
};

TEST_F(RuntimeOverAppLinkTest, ConnectsOnceReconnectsLazilyAfterTheAppWentAway) {
  auto first = request("orvane_get_status");
  auto second = request("read:orvane://activity");
  EXPECT_EQ(text(finish(std::move(first))), R"({"n":1})");
  EXPECT_EQ(text(finish(std::move(second))), R"({"n":1})");
  auto record = app_->record();
  EXPECT_EQ(record.hellos.size(), 1u);
  ASSERT_EQ(record.requests.size(), 2u);

  // The app drops the connection: the runtime still counts itself connected,
  // so the next request fails, and the one after it connects again.
  app_->dropConnections();
  // Waits until the app has seen the connection end, so the next request surely runs on the
  // dropped link.
  ASSERT_TRUE(app_->waitUntil([](const FakeApp::Record& r) { return r.endedConnections == 1; }));
  EXPECT_THROW(
      {
        try {
          // The inner catch checks which error it is and rethrows, so EXPECT_THROW still sees the
          // type.
          finish(request("orvane_get_status"));
        } catch (const MCPXPCClientError& error) {
          EXPECT_EQ(error, MCPXPCClientError::appNotRunning());
          throw;
        }
      },
      MCPXPCClientError);
  // The failed request did not handshake again: still one hello.
  EXPECT_EQ(app_->record().hellos.size(), 1u);
  // This request connects anew. That makes two hellos and three requests, since the failed request
  // never reached the app.
  EXPECT_EQ(text(finish(request("orvane_get_status"))), R"({"n":1})");
  record = app_->record();
  EXPECT_EQ(record.hellos.size(), 2u);
  EXPECT_EQ(record.requests.size(), 3u);
}

TEST_F(RuntimeOverAppLinkTest, ASecondSubscriptionCancelsTheFirstAtTheAppOnceEstablished) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> updates;  // guarded by mutex
  // Runs on a runtime thread; it fills updates under the mutex and wakes the test thread waiting
  // below.
  auto onUpdate = [&](Data payload) {
    {
      std::lock_guard lock(mutex);
      updates.push_back(text(payload));
      arrived.notify_all();
    }
  };
  finish(asio::co_spawn(support::sharedExecutor(), runtime_->subscribeToStatus(onUpdate), asio::use_future));
  // The app's identifier for the first subscription, used to send it an event and later to find
  // its cancellation.
  const std::string first = app_->record().subscriptions.at(0)->subscriptionIdentifier();
  app_->sendEvent(first, bytes(R"({"session":"on"})"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, kWaitBound, [&] { return updates.size() == 1; }));
    EXPECT_EQ(updates.at(0), R"({"session":"on"})");
  }
  // Nothing is cancelled while only one subscription exists.
  EXPECT_TRUE(app_->record().cancellations.empty());

  finish(asio::co_spawn(support::sharedExecutor(), runtime_->subscribeToStatus(onUpdate), asio::use_future));
  // The first subscription's cancellation may reach the app after the second subscribe returns, so
  // the test waits for it.
  ASSERT_TRUE(app_->waitUntil([&](const FakeApp::Record& r) {
    return std::find(r.cancellations.begin(), r.cancellations.end(), first) != r.cancellations.end();
  }));
  const auto record = app_->record();
  EXPECT_EQ(record.subscriptions.size(), 2u);
  // Both subscriptions ran over one connection, so there was a single hello.
  EXPECT_EQ(record.hellos.size(), 1u);
  EXPECT_EQ(record.cancellations.size(), 1u);
}

}  // namespace
}  // namespace orvane
