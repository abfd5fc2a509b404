// The shared one-shot gate: a result that comes before the continuation is
// parked and handed over at installation; exactly one resolution wins; its
// time limit ends the wait, or is cancelled and let go by the resolution.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>

#include "platform/support/OneShotGate.h"

namespace orvane::support {
namespace {

// A continuation bound to a context that the test runs by hand.
struct Recorder {
  asio::io_context context;
  int calls = 0;
  int value = 0;
  std::exception_ptr error;
  auto handler() {
    return asio::bind_executor(context, [this](std::exception_ptr e, int v) {
      ++calls;
      error = e;
      value = v;
    });
  }
  // Runs what the gate posted.
  void settle() {
    context.restart();
    context.poll();
  }
};

TEST(OneShotGateTest, DeliversTheFirstResultWhetherItCameBeforeOrAfterInstallation) {
  const struct {
    const char* name;
    bool resolveBeforeInstalling;
    bool failFirst;
  } cases[] = {
      {"value after installation", false, false},
      {"error after installation", false, true},
      {"value parked before installation", true, false},
      {"error parked before installation", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotGate<int> gate;
    Recorder recorder;
    auto first = c.failFirst ? OneShotGate<int>::Result(std::make_exception_ptr(std::runtime_error("first")))
                             : OneShotGate<int>::Result(7);
    if (c.resolveBeforeInstalling) {
      EXPECT_TRUE(gate.resolve(first));
      recorder.settle();
      EXPECT_EQ(recorder.calls, 0);
      gate.installContinuation(recorder.handler());
      EXPECT_EQ(recorder.calls, 0) << "resumed inline";
    } else {
      gate.installContinuation(recorder.handler());
      EXPECT_TRUE(gate.resolve(first));
    }
    EXPECT_FALSE(gate.resolve(9));
    EXPECT_FALSE(gate.resolve(std::make_exception_ptr(std::runtime_error("late"))));
    recorder.settle();
    ASSERT_EQ(recorder.calls, 1);
    EXPECT_EQ(recorder.error != nullptr, c.failFirst);
    if (!c.failFirst) {
      EXPECT_EQ(recorder.value, 7);
    }
  }
}

TEST(OneShotGateTest, OfConcurrentResolutionsExactlyOneWins) {
  for (int round = 0; round < 200; ++round) {
    OneShotGate<int> gate;
    Recorder recorder;
    gate.installContinuation(recorder.handler());
    constexpr int kThreads = 4;
    std::barrier start(kThreads);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        if (gate.resolve(i)) ++winners;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1);
    recorder.settle();
    EXPECT_EQ(recorder.calls, 1);
  }
}

// The limit's timer runs on a context of its own, run by hand: once it has
// no work left, no timer is pending on it.
TEST(OneShotGateTest, TheLimitEndsAnOpenWaitAndIsLetGoOfByTheResolution) {
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    bool resolveBeforeArming;
    std::chrono::hours limit;
    bool resolveBeforeExpiry;
    bool expiryRuns;
  } cases[] = {
      {"resolved before the limit", false, 1h, true, false},
      {"resolved before arming", true, 1h, false, false},
      {"the limit first", false, 0h, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<OneShotGate<int>>();
    Recorder recorder;
    gate->installContinuation(recorder.handler());
    if (c.resolveBeforeArming) {
      EXPECT_TRUE(gate->resolve(1));
    }
    asio::io_context timers;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByTheAction = held;
    int expiries = 0;
    // The action holds the gate, as its users' do.
    gate->armLimit(timers.get_executor(), c.limit, [gate, held = std::move(held), &expiries] {
      ++expiries;
      EXPECT_TRUE(gate->resolve(std::make_exception_ptr(std::runtime_error("limit"))));
    });
    if (c.resolveBeforeExpiry) {
      EXPECT_TRUE(gate->resolve(2));
    }
    // A cancelled wait is ready at once; an expired one the same.
    timers.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(timers.stopped()) << "a timer is still pending";
    EXPECT_EQ(expiries, c.expiryRuns ? 1 : 0);
    EXPECT_TRUE(heldByTheAction.expired()) << "the action outlived the wait";
    EXPECT_FALSE(gate->resolve(3));
    recorder.settle();
    ASSERT_EQ(recorder.calls, 1);
    EXPECT_EQ(recorder.error != nullptr, c.expiryRuns);
    if (!c.expiryRuns) {
      EXPECT_EQ(recorder.value, c.resolveBeforeArming ? 1 : 2);
    }
  }
}

// The limit's expiry and a resolution on another thread at the same instant:
// one of them wins, and the timer is let go either way.
TEST(OneShotGateTest, ALimitThatExpiresAsTheGateResolvesDeliversOnce) {
  int expiryWon = 0;
  int resolutionWon = 0;
  for (int round = 0; round < 300; ++round) {
    auto gate = std::make_shared<OneShotGate<int>>();
    Recorder recorder;
    gate->installContinuation(recorder.handler());
    asio::io_context timers;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByTheAction = held;
    std::atomic<int> winners{0};
    gate->armLimit(timers.get_executor(), std::chrono::seconds(0), [gate, held = std::move(held), &winners] {
      if (gate->resolve(std::make_exception_ptr(std::runtime_error("limit")))) ++winners;
    });
    std::barrier start(2);
    std::thread resolver([&] {
      start.arrive_and_wait();
      if (gate->resolve(round)) ++winners;
    });
    start.arrive_and_wait();
    timers.run_one_for(std::chrono::seconds(10));  // the expiry, or its cancellation
    resolver.join();
    timers.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(timers.stopped());
    EXPECT_TRUE(heldByTheAction.expired());
    EXPECT_EQ(winners.load(), 1);
    recorder.settle();
    ASSERT_EQ(recorder.calls, 1);
    (recorder.error ? expiryWon : resolutionWon)++;
  }
  RecordProperty("expiryWon", expiryWon);
  RecordProperty("resolutionWon", resolutionWon);
}

}  // namespace
}  // namespace orvane::support
