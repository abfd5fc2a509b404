// A one-shot, lock-protected meeting point between one waiting coroutine and
// the racing events that may end its wait (a reply, an error handler, a time
// limit, cancellation). The first resolution wins; later ones are dropped.
// The common core of the broker's and the app link's reply gates.
//
// The continuation is a completion handler of Signature, installed once. A
// result that arrives before installation is parked and handed over at
// installation. The handler is resumed outside the lock, through its
// associated executor (inline when it has none, or when the resolving thread
// already runs in it). Destroying a gate whose continuation was never resumed
// destroys it without resuming it.
//
// A gate may carry one time limit (armLimit). Its timer lives only as long as
// the gate is open: the first resolution cancels it, so that neither the timer
// nor its expiry action (with what that holds) outlive the wait, and an idle
// process keeps no timers of finished waits.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/steady_timer.hpp>

#include <concepts>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

namespace orvane::support {

template <std::default_initializable T>
class OneShotGate {
 public:
  // The continuation's completion signature: an error, or none and the value.
  using Signature = void(std::exception_ptr, T);
  // A value, or an error (never null) that the waiter receives as a throw.
  using Result = std::variant<T, std::exception_ptr>;

  OneShotGate() = default;
  OneShotGate(const OneShotGate&) = delete;
  OneShotGate& operator=(const OneShotGate&) = delete;

  // Takes the waiter's continuation. When a result is already parked, resumes
  // it at once with that result. Call at most once.
  template <class Handler>
  void installContinuation(Handler handler) {
    auto continuation = std::make_unique<Continuation<Handler>>(std::move(handler));
    std::optional<Result> parked;
    {
      std::lock_guard lock(lock_);
      if (pendingResult_) {
        parked = std::move(pendingResult_);
        pendingResult_.reset();
      } else {
        continuation_ = std::move(continuation);
      }
    }
    if (parked) continuation->resume(std::move(*parked));
  }

  // Arms the time limit: onExpiry runs once through `executor` after `limit`,
  // unless the gate is resolved first. The first resolution cancels the timer;
  // onExpiry is then released by the executor's next turn, never called. When
  // the gate is resolved already, the timer is cancelled at once. onExpiry may
  // hold the gate. Call at most once; the executor must outlive the gate.
  template <class Executor, class OnExpiry>
  void armLimit(const Executor& executor, asio::steady_timer::duration limit, OnExpiry onExpiry) {
    auto timer = std::make_unique<asio::steady_timer>(executor, limit);
    // Any error is the cancellation. Tested by value alone: a cancelled wait
    // may complete while the process exits, its error categories gone.
    timer->async_wait([onExpiry = std::move(onExpiry)](const std::error_code& error) mutable {
      if (!error) std::move(onExpiry)();
    });
    {
      std::lock_guard lock(lock_);
      if (!isResolved_) {
        limit_ = std::move(timer);
        return;
      }
    }
    // Resolved meanwhile: destroying the timer cancels its wait.
  }

  // True when this call resolved the gate; false when it had been resolved
  // already (the result is then dropped). Any thread, any number of times.
  bool resolve(Result result) {
    std::unique_ptr<ContinuationBase> taken;
    std::unique_ptr<asio::steady_timer> limit;
    {
      std::lock_guard lock(lock_);
      if (isResolved_) return false;
      isResolved_ = true;
      limit = std::move(limit_);
      if (continuation_) {
        taken = std::move(continuation_);
      } else {
        pendingResult_ = std::move(result);
      }
    }
    // Only the one resolving call reaches here, so the timer has no other
    // user; destroying it cancels a wait that has not completed yet (a
    // completion already under way finds the gate resolved). Done before the
    // waiter is resumed, which may run inline.
    limit.reset();
    if (taken) taken->resume(std::move(result));
    return true;
  }

 private:
  struct ContinuationBase {
    virtual ~ContinuationBase() = default;
    virtual void resume(Result result) = 0;
  };

  template <class Handler>
  struct Continuation final : ContinuationBase {
    explicit Continuation(Handler h) : handler(std::move(h)) {}

    void resume(Result result) override {
      auto executor = asio::get_associated_executor(handler);
      asio::dispatch(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        if (auto* error = std::get_if<std::exception_ptr>(&result)) {
          std::move(handler)(std::move(*error), T{});
        } else {
          std::move(handler)(std::exception_ptr{}, std::move(std::get<T>(result)));
        }
      });
    }

    Handler handler;
  };

  std::mutex lock_;  // guards continuation_, pendingResult_, isResolved_, limit_
  std::unique_ptr<ContinuationBase> continuation_;
  std::optional<Result> pendingResult_;
  bool isResolved_ = false;
  // The armed time limit while the gate is open; taken out by the resolution.
  std::unique_ptr<asio::steady_timer> limit_;
};

}  // namespace orvane::support
