// The shared one-shot gate: a result that comes before the continuation is
// parked and handed over at installation; exactly one resolution wins.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <exception>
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

}  // namespace
}  // namespace orvane::support
