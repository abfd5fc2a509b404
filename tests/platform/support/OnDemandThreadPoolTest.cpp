// The on-demand pool: no thread before work, every kind of work gets one, a
// handler that blocks on another never starves it, stop/join/attach, a
// thread lent to it, deferred work on its handler's thread, and a foreign
// thread run as one of its own.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/defer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/support/OnDemandThreadPool.h"
#include "tests/support/WaitBound.h"

namespace orvane::support {
namespace {

using testing::settled;

// Starts one kind of work on the executor; `done` runs when it completes.
// What it keeps alive (a timer, a socket) it leaves in `keep`.
using StartWork = std::function<void(asio::any_io_executor, std::function<void()> done, std::shared_ptr<void>& keep)>;

struct WorkKind {
  const char* name;
  StartWork start;
  // Frames of a coroutine may overlap on two threads as it hops, which
  // starts a third; every other kind runs one handler.
  bool oneHandler = true;
};

// A connected pair of local sockets on the executor; the test writes to the
// second one itself, with a blocking write that needs no executor.
struct SocketPair {
  explicit SocketPair(const asio::any_io_executor& executor) : reading(executor), writing(executor) {
    asio::local::connect_pair(reading, writing);
  }
  asio::local::stream_protocol::socket reading;
  asio::local::stream_protocol::socket writing;
  std::array<char, 1> byte{};
};

const WorkKind kWorkKinds[] = {
    {"posted function", [](auto executor, auto done, auto&) { asio::post(executor, done); }},
    {"dispatched function", [](auto executor, auto done, auto&) { asio::dispatch(executor, done); }},
    {"strand", [](auto executor, auto done, auto&) { asio::post(asio::make_strand(executor), done); }},
    {"coroutine",
     [](auto executor, auto done, auto&) {
       asio::co_spawn(
           executor,
           [done]() -> asio::awaitable<void> {
             done();
             co_return;
           },
           asio::detached);
     },
     false},
    {"timer",
     [](auto executor, auto done, std::shared_ptr<void>& keep) {
       auto timer = std::make_shared<asio::steady_timer>(executor, std::chrono::milliseconds(1));
       timer->async_wait([done](std::error_code) { done(); });
       keep = timer;
     }},
    {"socket read",
     [](auto executor, auto done, std::shared_ptr<void>& keep) {
       auto pair = std::make_shared<SocketPair>(executor);
       pair->reading.async_read_some(asio::buffer(pair->byte), [done](std::error_code, std::size_t) { done(); });
       asio::write(pair->writing, asio::buffer("x", 1));
       keep = pair;
     }},
};

TEST(OnDemandThreadPoolTest, StartsNoThreadBeforeWorkAndAThreadForEveryKindOfWork) {
  for (const WorkKind& kind : kWorkKinds) {
    SCOPED_TRACE(kind.name);
    OnDemandThreadPool pool(4);
    // Executors, strands and I/O objects are no work yet.
    asio::any_io_executor executor = pool.get_executor();
    auto strand = asio::make_strand(executor);
    asio::steady_timer idleTimer(strand);
    EXPECT_EQ(pool.threadsStarted(), 0u);

    std::promise<void> completed;
    std::shared_ptr<void> keep;
    kind.start(executor, [&] { completed.set_value(); }, keep);
    settled(completed.get_future());
    // One thread serves the work and one more waits beside it.
    if (kind.oneHandler) {
      EXPECT_EQ(pool.threadsStarted(), 2u);
    } else {
      EXPECT_GE(pool.threadsStarted(), 2u);
    }
  }
}

TEST(OnDemandThreadPoolTest, AHandlerBlockedOnOtherWorkNeverStarvesIt) {
  // Two threads at most: the blocked handler's and the one left to serve.
  for (const WorkKind& kind : kWorkKinds) {
    SCOPED_TRACE(kind.name);
    OnDemandThreadPool pool(2);
    asio::any_io_executor executor = pool.get_executor();
    std::promise<void> completed;
    asio::post(executor, [&] {
      std::promise<void> inner;
      std::shared_ptr<void> keep;
      kind.start(executor, [&] { inner.set_value(); }, keep);
      // Blocks this thread until the other work has run.
      settled(inner.get_future());
      completed.set_value();
    });
    settled(completed.get_future());
    EXPECT_EQ(pool.threadsStarted(), 2u);
  }
}

TEST(OnDemandThreadPoolTest, GrowsThroughAChainOfBlockedHandlersUpToItsMaximum) {
  constexpr std::size_t kMaximum = 4;
  OnDemandThreadPool pool(kMaximum);
  asio::any_io_executor executor = pool.get_executor();
  // Each link posts the next and blocks until it has run: kMaximum - 1
  // threads end up blocked, and the last link runs on the last thread.
  std::function<void(std::size_t)> link = [&](std::size_t depth) {
    if (depth + 1 == kMaximum) return;
    std::promise<void> next;
    asio::post(executor, [&, depth] {
      link(depth + 1);
      next.set_value();
    });
    settled(next.get_future());
  };
  std::promise<void> completed;
  asio::post(executor, [&] {
    link(0);
    completed.set_value();
  });
  settled(completed.get_future());
  EXPECT_EQ(pool.threadsStarted(), kMaximum);

  // At the maximum, more blocked handlers start no thread.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::promise<void>> running(kMaximum);
  for (auto& started : running) {
    asio::post(executor, [&started, released] {
      started.set_value();
      released.wait_for(testing::kWaitBound);
    });
  }
  for (auto& started : running) settled(started.get_future());
  std::promise<void> queued;
  asio::post(executor, [&] { queued.set_value(); });
  EXPECT_EQ(pool.threadsStarted(), kMaximum);
  release.set_value();
  settled(queued.get_future());
  EXPECT_EQ(pool.threadsStarted(), kMaximum);
}

TEST(OnDemandThreadPoolTest, AStrandRunsItsHandlersOneAtATime) {
  OnDemandThreadPool pool(4);
  auto strand = asio::make_strand(pool.get_executor());
  constexpr int kHandlers = 2000;
  int count = 0;  // unguarded: the strand alone orders the increments
  std::promise<void> completed;
  std::vector<std::thread> posters;
  for (int poster = 0; poster < 4; ++poster) {
    posters.emplace_back([&] {
      for (int i = 0; i < kHandlers / 4; ++i) {
        asio::post(strand, [&] {
          if (++count == kHandlers) completed.set_value();
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  settled(completed.get_future());
  EXPECT_EQ(count, kHandlers);
}

TEST(OnDemandThreadPoolTest, JoinWaitsForQueuedWorkAndStopEndsItEarly) {
  {
    OnDemandThreadPool pool(4);
    int ran = 0;
    auto strand = asio::make_strand(pool.get_executor());
    for (int i = 0; i < 100; ++i) asio::post(strand, [&] { ++ran; });
    pool.join();
    EXPECT_EQ(ran, 100);
    // After join no thread starts, and nothing runs.
    const std::size_t started = pool.threadsStarted();
    asio::post(pool.get_executor(), [&] { ++ran; });
    EXPECT_EQ(pool.threadsStarted(), started);
  }
  {
    OnDemandThreadPool pool(4);
    pool.stop();
    asio::post(pool.get_executor(), [] { FAIL() << "ran after stop"; });
    pool.join();
    EXPECT_EQ(pool.threadsStarted(), 0u);
  }
  {
    // A stop while every thread is blocked: join returns once they return.
    OnDemandThreadPool pool(1);
    std::promise<void> started;
    std::promise<void> release;
    asio::post(pool.get_executor(), [&] {
      started.set_value();
      release.get_future().wait_for(testing::kWaitBound);
    });
    settled(started.get_future());
    pool.stop();
    release.set_value();
    pool.join();
  }
}

TEST(OnDemandThreadPoolTest, AnAttachedThreadRunsHandlersUntilStopped) {
  OnDemandThreadPool pool(1);
  asio::any_io_executor executor = pool.get_executor();
  // The pool's only thread blocks until a handler has run elsewhere: on the
  // attached thread, as no other thread may start.
  std::promise<void> blocking;
  std::promise<void> ranElsewhere;
  std::promise<void> unblocked;
  asio::post(executor, [&] {
    blocking.set_value();
    settled(ranElsewhere.get_future());
    unblocked.set_value();
  });
  settled(blocking.get_future());
  std::thread attached([&] { pool.attach(); });
  std::thread::id ranOn;
  asio::post(executor, [&] {
    ranOn = std::this_thread::get_id();
    ranElsewhere.set_value();
  });
  settled(unblocked.get_future());
  EXPECT_EQ(ranOn, attached.get_id());
  EXPECT_EQ(pool.threadsStarted(), 1u);

  pool.stop();
  attached.join();
  pool.join();
  // Attaching to a stopped pool returns at once.
  pool.attach();
}

TEST(OnDemandThreadPoolTest, ALentThreadRunsTheWorkItHandsToThePool) {
  OnDemandThreadPool pool(4);
  asio::any_io_executor executor = pool.get_executor();
  std::thread::id ranOn;
  {
    OnDemandThreadPool::Lending lending(pool);
    asio::post(executor, [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(pool.threadsStarted(), 0u) << "the lent thread stands in for the first ones";
    lending.runReady();
  }
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // Running it here left one thread idle beside it, as the pool's own would.
  EXPECT_EQ(pool.threadsStarted(), 1u);
}

TEST(OnDemandThreadPoolTest, AHandlerBlockedWhileLentStillHasAThreadToServeIt) {
  OnDemandThreadPool pool(4);
  asio::any_io_executor executor = pool.get_executor();
  std::promise<std::thread::id> innerRanOn;
  {
    OnDemandThreadPool::Lending lending(pool);
    asio::post(executor, [&] {
      std::promise<void> inner;
      asio::post(executor, [&] {
        innerRanOn.set_value(std::this_thread::get_id());
        inner.set_value();
      });
      // Blocks the lent thread until the other handler has run elsewhere.
      settled(inner.get_future());
    });
    lending.runReady();
  }
  EXPECT_NE(settled(innerRanOn.get_future()), std::this_thread::get_id());
}

TEST(OnDemandThreadPoolTest, WorkLeftWhenTheLendingEndsGetsThreads) {
  OnDemandThreadPool pool(4);
  std::promise<std::thread::id> ranOn;
  {
    OnDemandThreadPool::Lending lending(pool);
    asio::post(pool.get_executor(), [&] { ranOn.set_value(std::this_thread::get_id()); });
  }
  EXPECT_NE(settled(ranOn.get_future()), std::this_thread::get_id());
  EXPECT_EQ(pool.threadsStarted(), 2u);

  // Lending a stopped pool runs nothing and starts nothing.
  pool.stop();
  pool.join();
  OnDemandThreadPool::Lending lending(pool);
  lending.runReady();
  EXPECT_EQ(pool.threadsStarted(), 2u);
}

TEST(OnDemandThreadPoolTest, HandlersRunWithEverySignalBlocked) {
  OnDemandThreadPool pool(2);
  std::promise<bool> blocked;
  asio::post(pool.get_executor(), [&] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    blocked.set_value(sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGCHLD) == 1 &&
                      sigismember(&mask, SIGPIPE) == 1);
  });
  EXPECT_TRUE(settled(blocked.get_future()));
}

// A pool, a strand over it, and the steps that its work notes: in what
// order they ran, and on which threads.
struct StepLog {
  OnDemandThreadPool pool{4};
  asio::any_io_executor executor = pool.get_executor();
  asio::strand<asio::any_io_executor> strand = asio::make_strand(executor);
  std::mutex mutex;  // guards order, threads, threadOf
  std::vector<std::string> order;
  std::set<std::thread::id> threads;
  std::map<std::string, std::thread::id> threadOf;

  void note(const char* step) {
    std::lock_guard lock(mutex);
    order.emplace_back(step);
    threads.insert(std::this_thread::get_id());
    threadOf[step] = std::this_thread::get_id();
  }
};

// The first work a handler defers runs on its thread right after it, and so
// does what that defers in turn. More deferred work is the pool's to run: it
// runs even while the first blocks until it has.
TEST(OnDemandThreadPoolTest, DeferredWorkRunsOnItsHandlersThreadRightAfterIt) {
  StepLog log;
  std::promise<void> secondRan;
  std::promise<void> done;
  asio::post(log.executor, [&] {
    asio::defer(log.executor, [&] {
      log.note("first");
      settled(secondRan.get_future());
      asio::defer(log.executor, [&] {
        log.note("deferred by the first");
        done.set_value();
      });
    });
    asio::defer(log.strand, [&] {
      log.note("second, on a strand");
      secondRan.set_value();
    });
    log.note("handler returns");
  });
  settled(done.get_future());
  std::lock_guard lock(log.mutex);
  const auto position = [&](const std::string& step) {
    return std::find(log.order.begin(), log.order.end(), step) - log.order.begin();
  };
  ASSERT_EQ(log.order.size(), 4u);
  EXPECT_EQ(log.order.front(), "handler returns");
  EXPECT_LT(position("first"), position("deferred by the first"));
  const std::thread::id handlerThread = log.threadOf["handler returns"];
  EXPECT_EQ(log.threadOf["first"], handlerThread);
  EXPECT_EQ(log.threadOf["deferred by the first"], handlerThread);
  EXPECT_NE(log.threadOf["second, on a strand"], handlerThread);
}

TEST(OnDemandThreadPoolTest, AThreadRunAsAHandlerRunsWhatItDispatchesAndDefers) {
  StepLog log;
  std::promise<std::thread::id> postedOn;
  log.pool.runAsHandler([&] {
    asio::dispatch(log.executor, [&] { log.note("dispatched"); });
    asio::dispatch(log.strand, [&] { log.note("strand, while free"); });
    asio::defer(log.executor, [&] { log.note("deferred"); });
    // Posted work is the pool's own threads'.
    asio::post(log.executor, [&] { postedOn.set_value(std::this_thread::get_id()); });
    log.note("function returns");
  });
  EXPECT_EQ(log.order,
            (std::vector<std::string>{"dispatched", "strand, while free", "function returns", "deferred"}));
  EXPECT_EQ(log.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_NE(settled(postedOn.get_future()), std::this_thread::get_id());
}

TEST(OnDemandThreadPoolTest, AThreadRunAsAHandlerThatBlocksStillHasAThreadToServeIt) {
  OnDemandThreadPool pool(4);
  std::promise<std::thread::id> ranOn;
  pool.runAsHandler([&] {
    asio::post(pool.get_executor(), [&] { ranOn.set_value(std::this_thread::get_id()); });
    // Blocks this thread, counted as the pool's, until the pool ran the work.
    EXPECT_NE(settled(ranOn.get_future()), std::this_thread::get_id());
  });
}

TEST(OnDemandThreadPoolTest, OnlyThePoolsOwnExecutorCountsAsItsOwn) {
  OnDemandThreadPool pool(2);
  OnDemandThreadPool other(2);
  const asio::any_io_executor executor = pool.get_executor();
  const struct {
    const char* name;
    asio::any_io_executor executor;
    bool own;
  } cases[] = {
      {"its executor", executor, true},
      {"its executor with tracked work", asio::prefer(executor, asio::execution::outstanding_work.tracked), true},
      {"a strand over it", asio::make_strand(executor), false},
      {"its executor, never blocking", asio::require(executor, asio::execution::blocking.never), false},
      {"another pool's executor", other.get_executor(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(pool.isOwnExecutor(c.executor), c.own) << c.name;
}

}  // namespace
}  // namespace orvane::support
