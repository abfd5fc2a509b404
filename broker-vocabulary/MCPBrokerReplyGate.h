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

#include <concepts>
#include <utility>

#include "platform/support/OneShotGate.h"

namespace orvane {

template <std::default_initializable T>
class MCPBrokerReplyGate {
 public:
  using Signature = typename support::OneShotGate<T>::Signature;
  using Result = typename support::OneShotGate<T>::Result;

  // Takes the continuation: a completion handler of Signature.
  template <class Handler>
  explicit MCPBrokerReplyGate(Handler handler) {
    gate_.installContinuation(std::move(handler));
  }

  // Resumes the continuation with the result the first time; does nothing
  // afterwards. Any thread, any number of times. The continuation is resumed
  // after unlocking, through its associated executor (inline when it has none).
  // Destroying an unresolved gate destroys its continuation without resuming it.
  void resolve(Result result) { gate_.resolve(std::move(result)); }

 private:
  support::OneShotGate<T> gate_;
};

}  // namespace orvane
