// The one-shot gate: the first resolution resumes the waiter, later ones are dropped.
#include <gtest/gtest.h>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <barrier>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "broker-vocabulary/MCPBrokerReplyGate.h"
#include "platform/support/Executor.h"
#include "tests/support/WaitBound.h"

namespace orvane {
namespace {

using Gate = MCPBrokerReplyGate<int>;

// A coroutine on the shared pool suspended on a gate, and that gate.
struct Waiter {
  // Completes with the coroutine's value or rethrows its exception.
  std::future<int> result;
  std::shared_ptr<Gate> gate;
};

// The initiation is a named object: g++ 12 destroys temporaries of a full
// expression that contains co_await twice.
asio::awaitable<int> waitOnGate(std::shared_ptr<std::promise<std::shared_ptr<Gate>>> gatePromise) {
  // async_initiate calls this with the coroutine's completion handler; wrapping it in a gate and
  // handing the gate out lets the test resolve it while the coroutine stays suspended.
  auto initiation = [gatePromise](auto handler) {
    gatePromise->set_value(std::make_shared<Gate>(std::move(handler)));
  };
  const int value =
      co_await asio::async_initiate<decltype(asio::use_awaitable), Gate::Signature>(initiation, asio::use_awaitable);
  co_return value;
}

Waiter suspendOnGate() {
  auto gatePromise = std::make_shared<std::promise<std::shared_ptr<Gate>>>();
  auto gateFuture = gatePromise->get_future();
  auto result = asio::co_spawn(support::sharedExecutor(), waitOnGate(gatePromise), asio::use_future);
  // The gate exists only once the coroutine has started its co_await, so waiting here means
  // resolve cannot run too early.
  EXPECT_EQ(gateFuture.wait_for(testing::kWaitBound), std::future_status::ready);
  return {std::move(result), gateFuture.get()};
}

TEST(MCPBrokerReplyGateTest, FirstResolutionWinsForTheWaitingCoroutine) {
  {
    SCOPED_TRACE("value, then error");
    auto waiter = suspendOnGate();
    waiter.gate->resolve(7);
    // Arrives after the value and is dropped; the coroutine still returns 7.
    waiter.gate->resolve(std::make_exception_ptr(std::runtime_error("late")));
    ASSERT_EQ(waiter.result.wait_for(testing::kWaitBound), std::future_status::ready);
    EXPECT_EQ(waiter.result.get(), 7);
  }
  {
    SCOPED_TRACE("error first, then value");
    auto waiter = suspendOnGate();
    waiter.gate->resolve(std::make_exception_ptr(std::runtime_error("refused")));
    waiter.gate->resolve(7);
    ASSERT_EQ(waiter.result.wait_for(testing::kWaitBound), std::future_status::ready);
    EXPECT_THROW(
        {
          try {
            waiter.result.get();
          } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "refused");
            throw;
          }
        },
        std::runtime_error);
  }
}

TEST(MCPBrokerReplyGateTest, ConcurrentResolutionsResumeExactlyOnce) {
  constexpr int kRounds = 200;
  constexpr int kThreads = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> resumed{0};
    std::atomic<int> delivered{-1};
    // The handler gets the gate's signature directly, an exception_ptr then an int, with no
    // coroutine in between.
    auto gate = std::make_shared<Gate>([&](std::exception_ptr error, int value) {
      EXPECT_FALSE(error);
      resumed.fetch_add(1);
      delivered.store(value);
    });
    // The barrier releases all three threads at once so their resolves race, repeated over 200
    // rounds.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        gate->resolve(i);
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(resumed.load(), 1) << "round " << round;
    // Any thread may win, so the value is one of the indices 0 to 2; -1 would mean nothing was
    // delivered.
    EXPECT_GE(delivered.load(), 0);
    EXPECT_LT(delivered.load(), kThreads);
  }
}

TEST(MCPBrokerReplyGateTest, DestroyingAnUnresolvedGateDoesNotResume) {
  bool resumed = false;
  auto gate = std::make_shared<Gate>([&](std::exception_ptr, int) { resumed = true; });
  // Dropping the last reference without resolving must not call the handler at all.
  gate.reset();
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace orvane
