/*
 * Tests MCPHelperRuntime's connection and subscription rules against FakeRuntimeClient, with no
 * IPC in between. The fixture starts every call as a coroutine on one strand and waits on its
 * future within a bound. A pre-cancelled request serves as a barrier (sync) that shows the runtime
 * has taken in every call started before it. Release gates hold a handshake or a subscribe pending
 * so a test can act meanwhile. Tables of rows check which outcomes make the next call connect
 * again.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include "helper/runtime/MCPHelperRuntime.h"
#include "platform/support/Cancellation.h"
#include "platform/support/Executor.h"
#include "tests/helper/runtime/FakeRuntimeClient.h"
#include "tests/support/WaitBound.h"

namespace orvane {
namespace {

using orvane::testing::bytes;
using orvane::testing::kWaitBound;
using orvane::testing::text;
using testing::FakeClientFactory;
using testing::FakeRuntimeClient;
using testing::Release;

MCPHelperRuntime::AvailabilityProbe neverAsked() {
  return []() -> asio::awaitable<bool> { co_return false; };
}

// Drives one runtime over the fake client. Every call is started from one
// strand, so calls reach the runtime in the order they were started.
class RuntimeTest : public ::testing::Test {
 protected:
  // use_future carries the call's result, or its exception, into the returned std::future.
  template <class T>
  std::future<T> start(asio::awaitable<T> call) {
    return asio::co_spawn(callers_, std::move(call), asio::use_future);
  }

  template <class T>
  static T finish(std::future<T>& call) {
    if (call.wait_for(kWaitBound) != std::future_status::ready) throw orvane::testing::WaitTimeout("call");
    return call.get();
  }

  template <class T>
  T await(asio::awaitable<T> call) {
    auto started = start(std::move(call));
    return finish(started);
  }

  // The error a call ended with; null when it succeeded.
  template <class T>
  static std::exception_ptr failureOf(std::future<T>& call) {
    try {
      finish(call);
    } catch (const orvane::testing::WaitTimeout&) {
      // A timeout is passed on rather than returned, so a call that hangs fails the test instead
      // of counting as that call's error.
      throw;
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // A default-constructed stop_token can never be stopped.
  std::future<Data> request(std::string action = "orvane_get_status", std::stop_token cancellation = {}) {
    return start(runtime_->request(std::move(action), bytes("{}"), cancellation));
  }

  // Returns once the runtime has run every step started before: a request
  // of a cancelled caller passes its first check on the runtime's strand and
  // changes nothing.
  void sync() {
    std::stop_source cancelled;
    cancelled.request_stop();
    auto barrier = request("orvane_get_status", cancelled.get_token());
    // If the barrier does not end in CancellationError, sync fails the test.
    ASSERT_THROW(finish(barrier), support::CancellationError);
  }

  FakeClientFactory factory_;
  // Members initialise in declaration order, so app_ and runtime_ can use factory_, which is
  // declared first.
  FakeRuntimeClient& app_ = *factory_.client;
  std::shared_ptr<MCPHelperRuntime> runtime_ = MCPHelperRuntime::create(factory_.factory(), neverAsked());
  asio::strand<asio::any_io_executor> callers_ = asio::make_strand(support::sharedExecutor());
};

bool isClientError(const std::exception_ptr& error, const MCPXPCClientError& expected) {
  try {
    // Returns false for a null pointer, for a different error value, and for any other exception
    // type.
    if (error) std::rethrow_exception(error);
  } catch (const MCPXPCClientError& actual) {
    return actual == expected;
  } catch (...) {
  }
  return false;
}

bool isCancellation(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const support::CancellationError&) {
    return true;
  } catch (...) {
  }
  return false;
}

TEST_F(RuntimeTest, ConcurrentCallersShareOneAttemptAndThenTheConnection) {
  Release handshake;
  app_.onConnect([&handshake]() -> asio::awaitable<MCPXPCClientAuthorization> {
    co_await handshake.wait();
    co_return FakeRuntimeClient::authenticated();
  });

  auto first = request("orvane_get_status");
  // Waiting until the first call has reached connect means the second request finds an attempt
  // already in flight.
  ASSERT_TRUE(app_.waitForConnects(1));
  auto second = request("read:orvane://status");
  // Opening only after sync means both callers are waiting when the handshake ends.
  sync();  // the second caller waits on the attempt now
  handshake.open();

  EXPECT_EQ(text(finish(first)), "{}");
  EXPECT_EQ(text(finish(second)), "{}");
  EXPECT_EQ(app_.connectCount(), 1);
  EXPECT_EQ(app_.requests().size(), 2u);

  // Connected: a request goes straight to the app.
  auto third = request("orvane_stop_session");
  finish(third);
  EXPECT_EQ(app_.connectCount(), 1);
  EXPECT_EQ(app_.requests().size(), 3u);
  // The factory ran once for the whole test.
  EXPECT_EQ(*factory_.calls, 1);
}

TEST_F(RuntimeTest, ACancelledWaiterGetsTheAttemptsOutcomeAndTheAttemptRunsOn) {
  struct Row {
    const char* name;
    FakeRuntimeClient::ConnectBehaviour outcome;
    MCPXPCClientError expected;
  };
  // Each row is a handshake outcome that fails. An approval-required answer reaches callers as
  // clientUnpaired.
  const Row rows[] = {
      {"pairing request", FakeRuntimeClient::connectsWith(FakeRuntimeClient::approvalRequired()),
       MCPXPCClientError::clientUnpaired()},
      {"handshake time-out", FakeRuntimeClient::failsToConnect(MCPXPCClientError::timedOut()),
       MCPXPCClientError::timedOut()},
      {"no app", FakeRuntimeClient::failsToConnect(MCPXPCClientError::appNotRunning()),
       MCPXPCClientError::appNotRunning()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClientFactory factory;
    auto runtime = MCPHelperRuntime::create(factory.factory(), neverAsked());
    // request() and sync() go through runtime_, so each row points it at that row's runtime.
    runtime_ = runtime;
    Release handshake;
    factory.client->onConnect([&handshake, outcome = row.outcome]() -> asio::awaitable<MCPXPCClientAuthorization> {
      co_await handshake.wait();
      auto result = outcome();
      co_return co_await std::move(result);
    });

    auto steady = request();
    ASSERT_TRUE(factory.client->waitForConnects(1));
    std::stop_source caller;
    auto cancelled = request("orvane_get_status", caller.get_token());
    // Order matters: the cancelled caller is waiting on the attempt before its token stops, and
    // only then does the handshake end. It still gets the attempt's error, not a
    // CancellationError.
    sync();
    caller.request_stop();
    handshake.open();

    EXPECT_TRUE(isClientError(failureOf(cancelled), row.expected));
    EXPECT_TRUE(isClientError(failureOf(steady), row.expected));
    EXPECT_EQ(factory.client->connectCount(), 1);
    // The handshake failed in every row, so no request reached the app.
    EXPECT_TRUE(factory.client->requests().empty());
  }
}

TEST_F(RuntimeTest, TheErrorRuleClearsTheConnectedFlagForExactlyFourErrors) {
  struct Row {
    std::exception_ptr error;
    bool reconnects;
  };
  // Only the four typed errors marked true make the next call connect again. A remote error whose
  // code reads APP_NOT_RUNNING does not.
  const Row rows[] = {
      {std::make_exception_ptr(MCPXPCClientError::appNotRunning()), true},
      {std::make_exception_ptr(MCPXPCClientError::clientRevoked()), true},
      {std::make_exception_ptr(MCPXPCClientError::mcpDisabled()), true},
      {std::make_exception_ptr(MCPXPCClientError::protocolViolation()), true},
      {std::make_exception_ptr(MCPXPCClientError::clientUnpaired()), false},
      {std::make_exception_ptr(MCPXPCClientError::timedOut()), false},
      {std::make_exception_ptr(MCPXPCClientError::cancelled()), false},
      {std::make_exception_ptr(MCPXPCClientError::remote("APP_NOT_RUNNING", "Gone.", true)), false},
      {std::make_exception_ptr(support::CancellationError()), false},
  };
  // Each row runs once through perform and once through subscribe, each time on a new factory and
  // runtime.
  for (const bool throughSubscription : {false, true}) {
    for (const Row& row : rows) {
      std::string name;
      try {
        std::rethrow_exception(row.error);
      } catch (const std::exception& error) {
        name = error.what();
      }
      SCOPED_TRACE(name + (throughSubscription ? " (subscription)" : " (request)"));
      FakeClientFactory factory;
      runtime_ = MCPHelperRuntime::create(factory.factory(), neverAsked());
      auto connected = request();
      // This first request connects, so connectCount starts at 1.
      finish(connected);

      std::exception_ptr failure;
      if (throughSubscription) {
        factory.client->onSubscribe(
            [error = row.error](std::stop_token) -> asio::awaitable<void> { std::rethrow_exception(error); });
        auto subscribing = start(runtime_->subscribeToStatus([](Data) {}));
        failure = failureOf(subscribing);
      } else {
        factory.client->onPerform(FakeRuntimeClient::failsWith(row.error));
        auto failing = request();
        failure = failureOf(failing);
      }
      // The caller gets the error unchanged.
      try {
        std::rethrow_exception(row.error);
      } catch (const MCPXPCClientError& expected) {
        EXPECT_TRUE(isClientError(failure, expected));
      } catch (const support::CancellationError&) {
        EXPECT_TRUE(isCancellation(failure));
      }

      // With replies restored, the next request succeeds, and it connects again only if the error
      // cleared the connected flag: the count is 2 if so, else 1.
      factory.client->onPerform(FakeRuntimeClient::replies("{}"));
      auto next = request();
      finish(next);
      EXPECT_EQ(factory.client->connectCount(), row.reconnects ? 2 : 1);
    }
  }
}

TEST_F(RuntimeTest, ACallerCancelledWhileTheRequestIsOutLosesTheReplyAndStaysConnected) {
  std::stop_source caller;
  // The behaviour stops the caller's token while the request is out, then replies. The runtime
  // drops the reply and throws CancellationError, yet keeps the connection.
  app_.onPerform([&caller](std::string, Data, std::stop_token) -> asio::awaitable<Data> {
    caller.request_stop();
    co_return bytes(R"({"late":true})");
  });
  auto dropped = request("orvane_set_session", caller.get_token());
  EXPECT_TRUE(isCancellation(failureOf(dropped)));
  EXPECT_EQ(app_.requests().size(), 1u);

  app_.onPerform(FakeRuntimeClient::replies("{}"));
  auto next = request();
  finish(next);
  EXPECT_EQ(app_.connectCount(), 1);
}

TEST_F(RuntimeTest, ACallerCancelledBeforeTheRequestStartsReachesNothing) {
  // sync is itself a pre-cancelled request: the factory is never called and nothing connects.
  sync();
  EXPECT_EQ(*factory_.calls, 0);
  EXPECT_EQ(app_.connectCount(), 0);
  EXPECT_TRUE(app_.requests().empty());
}

TEST_F(RuntimeTest, NothingIsRetriedEachCallDecidesAfresh) {
  // While pairing is pending, every call runs a whole new handshake.
  app_.onConnect(FakeRuntimeClient::connectsWith(FakeRuntimeClient::approvalRequired()));
  for (int call = 1; call <= 3; ++call) {
    auto pending = request();
    EXPECT_TRUE(isClientError(failureOf(pending), MCPXPCClientError::clientUnpaired()));
    // Nothing is kept between failed calls: after calls 1, 2 and 3 the counts are 1, 2 and 3, and
    // the approved call makes 4.
    EXPECT_EQ(app_.connectCount(), call);
  }
  app_.onConnect(FakeRuntimeClient::connectsWith(FakeRuntimeClient::authenticated()));
  auto approved = request();
  finish(approved);
  EXPECT_EQ(app_.connectCount(), 4);

  // The app quits: the first request fails on the old connection, the second
  // looks for the app again and fails at the lookup, the third finds it back.
  app_.onPerform(FakeRuntimeClient::failsWith(std::make_exception_ptr(MCPXPCClientError::appNotRunning())));
  app_.onConnect(FakeRuntimeClient::failsToConnect(MCPXPCClientError::appNotRunning()));
  auto onOldConnection = request();
  EXPECT_TRUE(isClientError(failureOf(onOldConnection), MCPXPCClientError::appNotRunning()));
  // The request failed on the live connection, so no handshake ran: still 4. appNotRunning cleared
  // the connected flag.
  EXPECT_EQ(app_.connectCount(), 4);
  auto atLookup = request();
  EXPECT_TRUE(isClientError(failureOf(atLookup), MCPXPCClientError::appNotRunning()));
  // This call handshakes (5) and fails at connect. requests stays 2: the approved call plus
  // onOldConnection.
  EXPECT_EQ(app_.connectCount(), 5);
  EXPECT_EQ(app_.requests().size(), 2u);

  app_.onConnect(FakeRuntimeClient::connectsWith(FakeRuntimeClient::authenticated()));
  app_.onPerform(FakeRuntimeClient::replies("{}"));
  auto back = request();
  finish(back);
  // The sixth handshake succeeds and the request goes through.
  EXPECT_EQ(app_.connectCount(), 6);
}

TEST_F(RuntimeTest, AFactoryThatThrowsIsTriedAgainByTheNextCall) {
  auto client = std::make_shared<FakeRuntimeClient>();
  auto calls = std::make_shared<int>(0);
  runtime_ = MCPHelperRuntime::create(
      [client, calls]() -> std::shared_ptr<MCPHelperRuntimeClient> {
        // Only the first call throws. The runtime passes the error to its caller, and the next
        // call asks the factory again.
        if (++*calls == 1) throw MCPXPCClientError::protocolViolation();
        return client;
      },
      neverAsked());
  auto first = request();
  EXPECT_TRUE(isClientError(failureOf(first), MCPXPCClientError::protocolViolation()));
  auto second = request();
  finish(second);
  EXPECT_EQ(*calls, 2);
  // Two factory calls but one connect: the first call never got a client.
  EXPECT_EQ(client->connectCount(), 1);
}

TEST_F(RuntimeTest, ANewSubscriptionIsEstablishedBeforeTheOldOneIsCancelled) {
  std::atomic<int> firstUpdates{0}, secondUpdates{0};
  await(runtime_->subscribeToStatus([&](Data) { ++firstUpdates; }));
  auto first = app_.subscriptions().at(0);
  first->deliver(bytes(R"({"status":1})"));
  // An event that carries an error does not reach the handler, so firstUpdates stays 1.
  first->deliver(MCPXPCClientError::appNotRunning());  // a failed event is dropped
  EXPECT_EQ(firstUpdates, 1);

  Release accepted;
  app_.onSubscribe([&accepted](std::stop_token) -> asio::awaitable<void> { co_await accepted.wait(); });
  auto replacing = start(runtime_->subscribeToStatus([&](Data) { ++secondUpdates; }));
  // The new subscribe is now held in its behaviour. The old subscription is not cancelled yet and
  // still delivers, so firstUpdates reaches 2.
  ASSERT_TRUE(accepted.waitForWaiters(1));
  EXPECT_EQ(first->cancelCount(), 0) << "cancelled before the new one was established";
  first->deliver(bytes("{}"));
  EXPECT_EQ(firstUpdates, 2);
  accepted.open();
  finish(replacing);

  // Once the new subscription is established, the old one has been cancelled exactly once.
  EXPECT_EQ(first->cancelCount(), 1);
  auto second = app_.subscriptions().at(1);
  EXPECT_EQ(second->cancelCount(), 0);
  second->deliver(bytes("{}"));
  EXPECT_EQ(secondUpdates, 1);
  EXPECT_EQ(app_.connectCount(), 1);
}

TEST_F(RuntimeTest, AFailedSubscribeKeepsTheSubscriptionHeldBefore) {
  std::atomic<int> updates{0};
  await(runtime_->subscribeToStatus([&](Data) { ++updates; }));
  app_.onSubscribe([](std::stop_token) -> asio::awaitable<void> { throw MCPXPCClientError::timedOut(); });
  // This handler must never run, since this subscription is never established.
  auto failing = start(runtime_->subscribeToStatus([](Data) { FAIL() << "never established"; }));
  EXPECT_TRUE(isClientError(failureOf(failing), MCPXPCClientError::timedOut()));

  auto held = app_.subscriptions().at(0);
  EXPECT_EQ(held->cancelCount(), 0);
  held->deliver(bytes("{}"));
  EXPECT_EQ(updates, 1);

  await(runtime_->unsubscribeFromStatus());
  EXPECT_EQ(held->cancelCount(), 1);
  await(runtime_->unsubscribeFromStatus());  // nothing held: nothing happens
  EXPECT_EQ(held->cancelCount(), 1);
}

TEST_F(RuntimeTest, AnUnsubscribeDuringASubscribeLeavesTheNewSubscriptionActive) {
  await(runtime_->unsubscribeFromStatus());  // nothing held yet
  Release accepted;
  app_.onSubscribe([&accepted](std::stop_token) -> asio::awaitable<void> { co_await accepted.wait(); });
  auto subscribing = start(runtime_->subscribeToStatus([](Data) {}));
  ASSERT_TRUE(accepted.waitForWaiters(1));
  // This unsubscribe runs while the subscribe is still held. Once established, the new
  // subscription stays active until the next unsubscribe.
  await(runtime_->unsubscribeFromStatus());
  accepted.open();
  finish(subscribing);

  auto held = app_.subscriptions().at(0);
  EXPECT_EQ(held->cancelCount(), 0);
  await(runtime_->unsubscribeFromStatus());
  EXPECT_EQ(held->cancelCount(), 1);
}

TEST_F(RuntimeTest, StoppingEndsTheSubscriptionAndRefusesLaterCalls) {
  await(runtime_->subscribeToStatus([](Data) {}));
  runtime_->stop();
  // The check runs right after stop() returns: by then the held subscription has been cancelled.
  EXPECT_EQ(app_.subscriptions().at(0)->cancelCount(), 1);
  auto after = request();
  // After stop, a request ends in CancellationError and never reaches perform.
  EXPECT_TRUE(isCancellation(failureOf(after)));
  EXPECT_TRUE(app_.requests().empty());
}

}  // namespace
}  // namespace orvane
