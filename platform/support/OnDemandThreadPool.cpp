#include "platform/support/OnDemandThreadPool.h"

#include <signal.h>

#include <asio/post.hpp>

#include <system_error>
#include <typeinfo>

namespace orvane::support {
namespace {

// The scope of the pool handler this thread is running, if any: a handler
// that runs another inline (a dispatch from within the pool) is counted once.
thread_local void* currentScope = nullptr;

// Blocks every signal on the calling thread while it lives, so that a thread
// started meanwhile inherits the blocked mask.
class SignalBlocker {
 public:
  SignalBlocker() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalBlocker() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlocker(const SignalBlocker&) = delete;
  SignalBlocker& operator=(const SignalBlocker&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

OnDemandThreadPool::HandlerScope::HandlerScope(OnDemandThreadPool& pool)
    : pool_(pool.runsHandlerHere() ? nullptr : &pool), previous_(static_cast<HandlerScope*>(currentScope)) {
  if (!pool_) return;
  currentScope = this;
  // No other thread is left idle: one more keeps waiting for completions.
  if (pool_->busy_.fetch_add(1) + 1 >= pool_->running_.load()) pool_->grow();
}

void OnDemandThreadPool::HandlerScope::push(std::unique_ptr<Deferred> deferred) {
  Deferred* const added = deferred.get();
  if (last_ != nullptr) {
    last_->next = std::move(deferred);
  } else {
    first_ = std::move(deferred);
  }
  last_ = added;
}

std::unique_ptr<OnDemandThreadPool::Deferred> OnDemandThreadPool::HandlerScope::pop() {
  std::unique_ptr<Deferred> taken = std::move(first_);
  if (taken) first_ = std::move(taken->next);
  if (!first_) last_ = nullptr;
  return taken;
}

void OnDemandThreadPool::HandlerScope::finish() {
  // The first runs here; the rest go to the queue before it, so that one
  // that blocks starves nothing behind it, as with any handler. What it
  // defers in turn is met by the next round. Nothing more once the pool is
  // stopped, as the scheduler would run nothing more.
  while (pool_ && first_ && !pool_->context_.stopped()) {
    const std::unique_ptr<Deferred> next = pop();
    requeue();
    next->run();
  }
}

void OnDemandThreadPool::HandlerScope::requeue() {
  while (std::unique_ptr<Deferred> left = pop()) {
    asio::post(pool_->get_executor(), [left = std::shared_ptr<Deferred>(std::move(left))] { left->run(); });
  }
}

OnDemandThreadPool::HandlerScope::~HandlerScope() {
  if (!pool_) return;
  currentScope = previous_;
  pool_->busy_.fetch_sub(1);
  // Left by a handler that threw, or by a stop: queued, as asio would.
  requeue();
}

OnDemandThreadPool::HandlerScope* OnDemandThreadPool::scopeHere() const noexcept {
  // The innermost scope; nested scopes of this pool are never made.
  for (auto* scope = static_cast<HandlerScope*>(currentScope); scope != nullptr; scope = scope->previous_) {
    if (scope->pool_ == this) return scope;
  }
  return nullptr;
}

bool OnDemandThreadPool::isOwnExecutor(const asio::any_io_executor& executor) const noexcept {
  // The pool's executor as handed out, and as preferred with tracked work.
  // The type is compared first: this asio's target() does not check it.
  using Plain = BasicExecutor<asio::io_context::executor_type>;
  using Tracked = BasicExecutor<std::decay_t<decltype(asio::require(std::declval<asio::io_context::executor_type>(),
                                                                  asio::execution::outstanding_work.tracked))>>;
  auto isOwn = [this](const auto* target) {
    return target->pool_ == this &&
           asio::query(target->inner_, asio::execution::blocking) != asio::execution::blocking.never;
  };
  if (executor.target_type() == typeid(Plain)) return isOwn(executor.target<Plain>());
  if (executor.target_type() == typeid(Tracked)) return isOwn(executor.target<Tracked>());
  return false;
}

OnDemandThreadPool::OnDemandThreadPool(std::size_t maxThreads)
    : maxThreads_(maxThreads > 0 ? maxThreads : 1), workGuard_(asio::make_work_guard(context_)) {}

OnDemandThreadPool::~OnDemandThreadPool() {
  stop();
  join();
}

OnDemandThreadPool::executor_type OnDemandThreadPool::get_executor() noexcept {
  return executor_type(this, context_.get_executor());
}

void OnDemandThreadPool::startFirstThreads() {
  std::lock_guard lock(mutex_);
  if (stopped_ || joined_ || running_.load() > 0) return;
  // One runs the work; the other is the idle one that the rule keeps, started
  // now rather than from the first handler, off that handler's way.
  if (!startThread()) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread could be started");
  }
  startThread();
}

void OnDemandThreadPool::grow() {
  std::lock_guard lock(mutex_);
  if (stopped_ || joined_ || busy_.load() < running_.load()) return;
  startThread();
}

bool OnDemandThreadPool::startThread() {
  if (started_.load() >= maxThreads_) return true;
  // Counted first: the new thread may end its run at once (a stop).
  running_.fetch_add(1);
  started_.fetch_add(1);
  try {
    SignalBlocker blocked;
    threads_.emplace_back([this] { runThread(); });
  } catch (...) {
    running_.fetch_sub(1);
    started_.fetch_sub(1);
    // The pool goes on with the threads it has, as a pool at its maximum.
    return false;
  }
  return true;
}

void OnDemandThreadPool::runThread() {
  context_.run();
  running_.fetch_sub(1);
}

void OnDemandThreadPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  context_.stop();
}

void OnDemandThreadPool::join() {
  {
    std::lock_guard lock(mutex_);
    workGuard_.reset();
  }
  // A handler still running may start one more thread until the last one has
  // been joined; none starts after that.
  for (;;) {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) {
        joined_ = true;
        return;
      }
      thread = std::move(threads_.back());
      threads_.pop_back();
    }
    thread.join();
  }
}

void OnDemandThreadPool::attach() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || joined_) return;
    running_.fetch_add(1);
  }
  context_.run();
  running_.fetch_sub(1);
}

OnDemandThreadPool::Lending::Lending(OnDemandThreadPool& pool) : pool_(pool), lent_([&] {
  std::lock_guard lock(pool.mutex_);
  if (pool.stopped_ || pool.joined_) return false;
  pool.running_.fetch_add(1);
  return true;
}()) {}

OnDemandThreadPool::Lending::~Lending() {
  if (!lent_) return;
  // Work that arrived while this thread stood in for the pool's threads, and
  // was not run here, may have none: it gets them now. Work arriving after
  // the count drops starts them itself, so none is left without.
  if (pool_.running_.fetch_sub(1) == 1) {
    try {
      pool_.startFirstThreads();
    } catch (...) {
      // As for any work that finds no thread: the next submission reports it.
    }
  }
}

void OnDemandThreadPool::Lending::runReady() {
  if (lent_) pool_.context_.poll();
}

}  // namespace orvane::support
