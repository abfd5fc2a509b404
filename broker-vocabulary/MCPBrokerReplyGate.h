// A one-shot gate that hands a callback-style reply to one waiting coroutine.
// Made by a waiter inside asio::async_initiate (the completion handler is its
// continuation) and handed to every path that can end the wait: reply, error
// handler, time limit. The first resolve wins; later ones are dropped.
//
//   co_await asio::async_initiate<decltype(asio::use_awaitable),
//                                 MCPBrokerReplyGate<T>::Signature>(
//       [&](auto handler) {
//         auto gate = std::make_shared<MCPBrokerReplyGate<T>>(std::move(handler));
//         ...  // give gate to the reply, the error handler and the timer
//       },
//       asio::use_awaitable);
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/dispatch.hpp>

#include <concepts>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace orvane {

template <std::default_initializable T>
class MCPBrokerReplyGate {
 public:
  // The continuation's completion signature: an error, or none and the value.
  using Signature = void(std::exception_ptr, T);
  // A value, or an error (never null) that the waiter receives as a throw.
  using Result = std::variant<T, std::exception_ptr>;

  // Takes the continuation: a completion handler of Signature.
  template <class Handler>
  explicit MCPBrokerReplyGate(Handler handler)
      : continuation_(std::make_unique<Continuation<Handler>>(std::move(handler))) {}

  MCPBrokerReplyGate(const MCPBrokerReplyGate&) = delete;
  MCPBrokerReplyGate& operator=(const MCPBrokerReplyGate&) = delete;

  // Resumes the continuation with the result the first time; does nothing
  // afterwards. Any thread, any number of times. The continuation is resumed
  // after unlocking, through its associated executor (inline when it has none).
  // Destroying an unresolved gate destroys its continuation without resuming it.
  void resolve(Result result) {
    std::unique_ptr<ContinuationBase> taken;
    {
      std::lock_guard lock(lock_);
      taken = std::move(continuation_);
    }
    if (taken) taken->resume(std::move(result));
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

  std::mutex lock_;  // guards continuation_
  std::unique_ptr<ContinuationBase> continuation_;
};

}  // namespace orvane
