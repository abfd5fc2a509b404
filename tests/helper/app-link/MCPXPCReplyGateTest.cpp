// The app link's reply gate and awaitReply(): the first of reply, proxy error,
// time limit and cancellation wins, onTimeoutOrCancellation runs exactly when
// the limit or the cancellation won, start always runs once, and a finished
// wait leaves neither its timer nor its gate behind.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/MCPXPCResponse.h"
#include "helper/app-link/MCPXPCReplyGate.h"
#include "platform/support/Executor.h"
#include "tests/support/WaitBound.h"

namespace orvane {
namespace {

using testing::kWaitBound;
using Gate = MCPXPCReplyGate<MCPXPCResponse>;
using Response = std::shared_ptr<const MCPXPCResponse>;

Response response() { return std::make_shared<MCPXPCResponse>(1, Data{1}, std::nullopt); }

// What one wait saw, in order.
struct Trace {
  std::mutex mutex;  // guards the fields below
  std::vector<std::string> steps;
  std::shared_ptr<Gate> gate;

  void add(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return steps;
  }
};

// The outcome: "value", or the error's case name.
std::string outcomeOf(std::future<Response>& future) {
  if (future.wait_for(kWaitBound) != std::future_status::ready) return "still waiting";
  try {
    return future.get() ? "value" : "none";
  } catch (const MCPXPCClientError& error) {
    return error.what();
  }
}

// One awaitReply() whose closures record what happens.
asio::awaitable<Response> recordedWait(double timeout, std::stop_token token, std::shared_ptr<Trace> trace,
                                       std::function<void(const std::shared_ptr<Gate>&)> inStart,
                                       asio::any_io_executor limitExecutor) {
  auto onTimeoutOrCancellation = [trace] { trace->add("onTimeoutOrCancellation"); };
  auto start = [trace, inStart](const std::shared_ptr<Gate>& gate) {
    trace->add("start");
    if (inStart) inStart(gate);
    std::lock_guard lock(trace->mutex);
    trace->gate = gate;
  };
  // Named: g++ 12 destroys temporaries of a full expression with co_await too early.
  auto reply = awaitReply<MCPXPCResponse>(timeout, std::move(token), onTimeoutOrCancellation, start,
                                          std::move(limitExecutor));
  Response response = co_await std::move(reply);
  co_return response;
}

// Runs one awaitReply() on the shared pool, its limit on the shared pool too
// or on a context that the test runs by hand.
std::future<Response> wait(double timeout, std::stop_token token, const std::shared_ptr<Trace>& trace,
                           std::function<void(const std::shared_ptr<Gate>&)> inStart,
                           asio::any_io_executor limitExecutor = support::sharedExecutor()) {
  // Through a promise of its own: asio::use_future's system context races
  // with the pool at exit.
  auto promise = std::make_shared<std::promise<Response>>();
  auto future = promise->get_future();
  asio::co_spawn(support::sharedExecutor(),
                 recordedWait(timeout, std::move(token), trace, std::move(inStart), std::move(limitExecutor)),
                 [promise](std::exception_ptr error, Response response) {
                   if (error) {
                     promise->set_exception(error);
                   } else {
                     promise->set_value(std::move(response));
                   }
                 });
  return future;
}

// Waits until start has run to its end (it records the gate last): the
// waiter may be resumed before that.
std::shared_ptr<Gate> startDone(const std::shared_ptr<Trace>& trace) {
  const auto bound = std::chrono::steady_clock::now() + kWaitBound;
  while (std::chrono::steady_clock::now() < bound) {
    std::lock_guard lock(trace->mutex);
    if (trace->gate) return trace->gate;
  }
  return nullptr;
}

// Waits until everything of the wait (the timer among it) has let go of the
// gate.
bool released(const std::shared_ptr<Trace>& trace) {
  std::weak_ptr<Gate> gate;
  {
    std::lock_guard lock(trace->mutex);
    gate = std::exchange(trace->gate, nullptr);
  }
  const auto bound = std::chrono::steady_clock::now() + kWaitBound;
  while (!gate.expired()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::yield();
  }
  return true;
}

// A limit that no case reaches: a wait that ended otherwise must let go of
// its gate long before it.
constexpr double kFarLimit = 3600;

TEST(MCPXPCReplyGateTest, EdgeCases) {
  using Steps = std::vector<std::string>;
  const struct {
    const char* name;
    double timeout;
    bool cancelBefore;
    // Runs inside start with the gate (synchronous paths).
    std::function<void(const std::shared_ptr<Gate>&)> inStart;
    // Runs after start, on the test's thread.
    std::function<void(const std::shared_ptr<Gate>&, std::stop_source&)> after;
    std::string outcome;
    Steps steps;
  } cases[] = {
      {"reply before the limit", kFarLimit, false, nullptr,
       [](auto& gate, auto&) { EXPECT_TRUE(gate->resolve(response())); }, "value", {"start"}},
      {"the limit first, the reply dropped", 0.05, false, nullptr, nullptr, "timedOut",
       {"start", "onTimeoutOrCancellation"}},
      {"cancelled while waiting", kFarLimit, false, nullptr, [](auto&, auto& source) { source.request_stop(); },
       "cancelled", {"start", "onTimeoutOrCancellation"}},
      {"cancelled before the wait", kFarLimit, true, nullptr, nullptr, "cancelled",
       {"onTimeoutOrCancellation", "start"}},
      {"start fails at once", kFarLimit, false,
       [](auto& gate) { gate->resolve(MCPXPCClientError::appNotRunning()); }, nullptr, "appNotRunning", {"start"}},
      {"proxy error, then reply", kFarLimit, false, nullptr,
       [](auto& gate, auto&) {
         EXPECT_TRUE(gate->resolve(MCPXPCClientError::appNotRunning()));
         EXPECT_FALSE(gate->resolve(response()));
       },
       "appNotRunning", {"start"}},
      {"reply, then proxy error", kFarLimit, false, nullptr,
       [](auto& gate, auto&) {
         EXPECT_TRUE(gate->resolve(response()));
         EXPECT_FALSE(gate->resolve(MCPXPCClientError::appNotRunning()));
       },
       "value", {"start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto trace = std::make_shared<Trace>();
    std::stop_source source;
    if (c.cancelBefore) source.request_stop();
    auto future = wait(c.timeout, source.get_token(), trace, c.inStart);
    if (c.after) {
      const auto gate = startDone(trace);
      ASSERT_NE(gate, nullptr);
      c.after(gate, source);
    }
    EXPECT_EQ(outcomeOf(future), c.outcome);
    // A late reply is dropped whatever won.
    if (const auto gate = startDone(trace)) {
      EXPECT_FALSE(gate->resolve(response()));
    } else {
      ADD_FAILURE() << "start did not end";
    }
    // Whatever ended the wait, its timer lets go of the gate (and of the
    // closures) at once, not when the limit runs out.
    ASSERT_TRUE(released(trace));
    source.request_stop();  // a late cancellation changes nothing either
    EXPECT_EQ(trace->snapshot(), c.steps);
  }
}

// The limit's timer runs on a context that the test runs by hand, with a
// limit of zero: the limit fires exactly when the test runs that context.
// In the first rounds the limit or the cancellation goes first on purpose,
// so each side is seen to win; in the others both are let go at one barrier
// and exactly one of them may win.
TEST(MCPXPCReplyGateTest, WhenTheLimitAndCancellationRaceExactlyOneWinsAndTheClosureRunsOnce) {
  enum class First { limit, cancellation, neither };
  std::map<std::string, int> wins;
  for (int round = 0; round < 300; ++round) {
    const First first = round == 0 ? First::limit : round == 1 ? First::cancellation : First::neither;
    SCOPED_TRACE("round " + std::to_string(round));
    asio::io_context timers;
    // Until the round's end, running the context waits for the limit to be
    // armed (right after start) and then runs its expiry or cancellation.
    auto armed = asio::make_work_guard(timers);
    auto trace = std::make_shared<Trace>();
    std::stop_source source;
    auto future = wait(0, source.get_token(), trace, nullptr, timers.get_executor());
    ASSERT_NE(startDone(trace), nullptr);
    if (first == First::limit) {
      timers.run_one_for(kWaitBound);
      source.request_stop();
    } else if (first == First::cancellation) {
      source.request_stop();
      timers.run_one_for(kWaitBound);
    } else {
      std::barrier both(2);
      std::thread canceller([&] {
        both.arrive_and_wait();
        source.request_stop();
      });
      both.arrive_and_wait();
      timers.run_one_for(kWaitBound);  // the limit, or its cancellation
      canceller.join();
    }
    const auto outcome = outcomeOf(future);
    ASSERT_TRUE(outcome == "timedOut" || outcome == "cancelled") << outcome;
    if (first == First::limit) {
      EXPECT_EQ(outcome, "timedOut");
    } else if (first == First::cancellation) {
      EXPECT_EQ(outcome, "cancelled");
    }
    ++wins[outcome];
    // No timer is left on the context, and nothing holds the gate.
    armed.reset();
    timers.run_for(kWaitBound);
    EXPECT_TRUE(timers.stopped());
    ASSERT_TRUE(released(trace));
    EXPECT_EQ(trace->snapshot(), (std::vector<std::string>{"start", "onTimeoutOrCancellation"}));
  }
  EXPECT_GE(wins["timedOut"], 1);
  EXPECT_GE(wins["cancelled"], 1);
  RecordProperty("timedOut", wins["timedOut"]);
  RecordProperty("cancelled", wins["cancelled"]);
}

TEST(MCPXPCReplyGateTest, ConcurrentResolutionsResumeTheWaiterOnce) {
  for (int round = 0; round < 200; ++round) {
    auto trace = std::make_shared<Trace>();
    std::stop_source source;
    constexpr int kThreads = 4;
    std::barrier ready(kThreads + 1);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    auto future = wait(30, source.get_token(), trace, [&](const std::shared_ptr<Gate>& gate) {
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, gate, i] {
          ready.arrive_and_wait();
          const bool won = i % 2 ? gate->resolve(response()) : gate->resolve(MCPXPCClientError::appNotRunning());
          if (won) ++winners;
        });
      }
    });
    // start has spawned every thread once the gate is recorded.
    ASSERT_NE(startDone(trace), nullptr);
    ready.arrive_and_wait();
    source.request_stop();
    const auto outcome = outcomeOf(future);
    for (auto& thread : threads) thread.join();
    const bool cancellationWon = outcome == "cancelled";
    EXPECT_EQ(winners.load(), cancellationWon ? 0 : 1) << outcome;
    EXPECT_EQ(trace->snapshot().size(), cancellationWon ? 2u : 1u);
  }
}

}  // namespace
}  // namespace orvane
