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
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/dispatch.hpp>

#include <concepts>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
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

  // True when this call resolved the gate; false when it had been resolved
  // already (the result is then dropped). Any thread, any number of times.
  bool resolve(Result result) {
    std::unique_ptr<ContinuationBase> taken;
    {
      std::lock_guard lock(lock_);
      if (isResolved_) return false;
      isResolved_ = true;
      if (!continuation_) {
        pendingResult_ = std::move(result);
        return true;
      }
      taken = std::move(continuation_);
    }
    taken->resume(std::move(result));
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

  std::mutex lock_;  // guards continuation_, pendingResult_, isResolved_
  std::unique_ptr<ContinuationBase> continuation_;
  std::optional<Result> pendingResult_;
  bool isResolved_ = false;
};

}  // namespace orvane::support
