// A thread pool that starts no thread until work arrives and then grows on
// demand, up to a maximum. The process's shared pool (Executor.h) is one.
//
// The rule: the first work (a function submitted, or outstanding work such as
// a pending timer or socket operation) starts two threads, one for it and one
// left idle; after that, whenever a handler starts and no other thread is left
// idle, one more thread starts, until the maximum. So one thread always waits
// for completions while below the maximum: a handler that blocks its
// thread until another handler has run, or until a timer or socket completes,
// never starves that handler, exactly as with a fixed pool of that size.
//
// Work deferred (asio::defer) from inside one of the pool's handlers is its
// continuation: the first such work runs on the same thread as soon as that
// handler returns, before the thread takes anything else, with no other
// thread woken for it; any more goes to the scheduler then, as posted work
// does, so that work behind one that blocks is never starved.
//
// Every thread runs one asio::io_context, so timers, sockets and submitted
// functions share a single scheduler. Threads block every signal, as
// asio::thread_pool's do. Thread-safe; stop(), join(), attach() and Lending
// come from the pool's owner, never from one of its handlers.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane::support {

class OnDemandThreadPool {
 public:
  template <typename Inner>
  class BasicExecutor;
  using executor_type = BasicExecutor<asio::io_context::executor_type>;

  explicit OnDemandThreadPool(std::size_t maxThreads);
  // Stops and joins the threads; handlers never run are destroyed.
  ~OnDemandThreadPool();
  OnDemandThreadPool(const OnDemandThreadPool&) = delete;
  OnDemandThreadPool& operator=(const OnDemandThreadPool&) = delete;

  executor_type get_executor() noexcept;

  // Ends every thread's run as soon as its current handler returns; nothing
  // more runs, and no thread starts any more.
  void stop();
  // Waits for the threads to end: at once after stop(), else once no work is
  // left. No thread starts after it has returned.
  void join();
  // Runs the pool's handlers on the calling thread too, beside the pool's own
  // threads, until stop(); returns at once when already stopped.
  void attach();

  // Threads the pool has started so far (an attached thread is not one).
  std::size_t threadsStarted() const noexcept { return started_.load(); }

  // Runs `function` at once on the calling thread as one of the pool's
  // handlers: counted as one (a handler that blocks still leaves a pool
  // thread to serve), and work dispatched to the pool from inside it runs
  // inline, as on a pool thread. For a thread that is no pool thread, such
  // as a library's own, that completes work the pool waits for and would
  // otherwise wake a pool thread to go on with it.
  template <typename Function>
  void runAsHandler(Function&& function) {
    HandlerScope scope(*this);
    std::forward<Function>(function)();
    scope.finish();
  }

  // Whether `executor` is this pool's own, not a strand over it, and may run
  // work inline (not one that requires never blocking).
  bool isOwnExecutor(const asio::any_io_executor& executor) const noexcept;

  // Lends the calling thread to the pool while it lives. Work that arrives
  // meanwhile starts no thread; runReady() runs it on this thread instead.
  // For an owner that hands work to the pool and would otherwise sleep until
  // a pool thread woke to run it. The lending thread must not wait for
  // anything outside runReady(). When the lending ends, a pool left without a
  // thread starts its first ones, for whatever arrived and was left.
  class Lending {
   public:
    explicit Lending(OnDemandThreadPool& pool);
    ~Lending();
    Lending(const Lending&) = delete;
    Lending& operator=(const Lending&) = delete;

    // Runs the handlers that are ready, and those they make ready, on this
    // thread as one of the pool's; returns without waiting for more. A
    // handler run here that blocks still leaves a pool thread to serve.
    void runReady();

   private:
    OnDemandThreadPool& pool_;
    const bool lent_;  // false when the pool was already stopped
  };

 private:
  // A function deferred by a handler, kept until that handler returns; one
  // link of its scope's queue.
  struct Deferred {
    virtual ~Deferred() = default;
    virtual void run() = 0;
    std::unique_ptr<Deferred> next;
  };
  template <typename Function>
  struct DeferredFunction final : Deferred {
    explicit DeferredFunction(Function f) : function(std::move(f)) {}
    void run() override { function(); }
    Function function;
  };

  // Counts a handler as running on this thread for as long as it lives, and
  // keeps what it defers. finish() runs that, once the handler has returned
  // (the first here, the rest queued); what is left when the scope ends (the
  // handler threw) goes to the queue.
  class HandlerScope {
   public:
    explicit HandlerScope(OnDemandThreadPool& pool);
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

    void finish();

   private:
    friend class OnDemandThreadPool;

    void push(std::unique_ptr<Deferred> deferred);
    std::unique_ptr<Deferred> pop();
    // Hands everything kept to the pool's queue.
    void requeue();

    OnDemandThreadPool* const pool_;  // null when nested in another of its handlers
    HandlerScope* const previous_;
    // What the handler deferred, in order: a queue that allocates nothing
    // while empty.
    std::unique_ptr<Deferred> first_;
    Deferred* last_ = nullptr;
  };

  // The scope of the handler of this pool that the calling thread runs, if any.
  HandlerScope* scopeHere() const noexcept;
  // Whether the calling thread runs one of this pool's handlers.
  bool runsHandlerHere() const noexcept { return scopeHere() != nullptr; }
  template <typename Function>
  void deferHere(HandlerScope& scope, Function&& function) {
    scope.push(std::make_unique<DeferredFunction<std::decay_t<Function>>>(std::forward<Function>(function)));
  }

  // Work arrived: the first threads start unless one runs (or is attached,
  // or lent). Throws only when no thread runs and none can be started.
  void workArrived() {
    if (running_.load() == 0) [[unlikely]] startFirstThreads();
  }
  void startFirstThreads();
  // Starts one more thread when no thread is left idle, unless the pool is
  // at its maximum, stopped or joined.
  void grow();
  // Under mutex_: one more thread, unless at the maximum; false when it could
  // not be started.
  bool startThread();
  void runThread();

  const std::size_t maxThreads_;
  asio::io_context context_;
  std::atomic<std::size_t> started_{0};  // threads started so far
  std::atomic<std::size_t> running_{0};  // threads started or attached, still running
  std::atomic<std::size_t> busy_{0};     // threads inside a handler

  std::mutex mutex_;  // guards workGuard_, threads_, stopped_, joined_
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workGuard_;
  std::vector<std::thread> threads_;  // started and not yet joined
  bool stopped_ = false;
  bool joined_ = false;
};

// The pool's executor: the io_context's own, with every function counted as a
// handler while it runs. Every property is the io_context executor's.
template <typename Inner>
class OnDemandThreadPool::BasicExecutor {
 public:
  BasicExecutor(OnDemandThreadPool* pool, Inner inner) noexcept : pool_(pool), inner_(std::move(inner)) {}

  template <typename Function>
  void execute(Function&& function) const {
    const bool neverBlocks = asio::query(inner_, asio::execution::blocking) == asio::execution::blocking.never;
    if (HandlerScope* scope = pool_->scopeHere()) {
      if (neverBlocks && asio::query(inner_, asio::execution::relationship) ==
                             asio::execution::relationship.continuation) {
        // Deferred by one of the pool's handlers: right after it, here.
        pool_->deferHere(*scope, std::forward<Function>(function));
        return;
      }
      if (!neverBlocks && !inner_.running_in_this_thread()) {
        // Dispatched from a thread that runs one of the pool's handlers
        // outside its io_context (runAsHandler): inline, as the io_context
        // runs a dispatch from one of its own threads.
        std::forward<Function>(function)();
        return;
      }
    }
    pool_->workArrived();
    asio::execution::execute(inner_, [pool = pool_, function = std::forward<Function>(function)]() mutable {
      HandlerScope scope(*pool);
      function();
      scope.finish();
    });
  }

  template <typename Property>
    requires asio::can_require<const Inner&, Property>::value
  auto require(const Property& property) const noexcept {
    using Required = std::decay_t<typename asio::require_result<const Inner&, Property>::type>;
    BasicExecutor<Required> required(pool_, asio::require(inner_, property));
    // Outstanding work, such as a pending timer or socket operation, needs
    // a thread to complete it even when no function has been submitted.
    if constexpr (std::is_same_v<Property, asio::execution::outstanding_work_t::tracked_t>) {
      try {
        pool_->workArrived();
      } catch (...) {
        // The next function submitted reports it.
      }
    }
    return required;
  }

  template <typename Property>
    requires asio::can_query<const Inner&, Property>::value
  decltype(auto) query(const Property& property) const noexcept {
    return asio::query(inner_, property);
  }

  bool running_in_this_thread() const noexcept { return inner_.running_in_this_thread(); }

  friend bool operator==(const BasicExecutor& a, const BasicExecutor& b) noexcept {
    return a.pool_ == b.pool_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const BasicExecutor& a, const BasicExecutor& b) noexcept { return !(a == b); }

 private:
  template <typename>
  friend class BasicExecutor;
  friend class OnDemandThreadPool;

  OnDemandThreadPool* pool_;
  Inner inner_;
};

}  // namespace orvane::support
