// A one-shot gate that hands a callback-style reply to one waiting coroutine.
// Made by a waiter inside asio::async_initiate (the completion handler is its
// continuation) and handed to every path that can end the wait: reply, error
// handler, time limit. The first resolve wins; later ones are dropped. The
// time limit is armed on the gate, so that the first resolve cancels it.
//
//   co_await asio::async_initiate<decltype(asio::use_awaitable),
//                                 MCPBrokerReplyGate<T>::Signature>(
//       [&](auto handler) {
//         auto gate = std::make_shared<MCPBrokerReplyGate<T>>(std::move(handler));
//         gate->armLimit(executor, limit, [gate] { gate->resolve(...); });
//         ...  // give gate to the reply and the error handler
//       },
//       asio::use_awaitable);
#pragma once

#include <asio/steady_timer.hpp>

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

  // Arms the time limit: onExpiry runs through `executor` after `limit` unless
  // the gate is resolved first; the first resolve cancels the timer and lets
  // go of onExpiry. Call at most once; the executor must outlive the gate.
  template <class Executor, class OnExpiry>
  void armLimit(const Executor& executor, asio::steady_timer::duration limit, OnExpiry onExpiry) {
    gate_.armLimit(executor, limit, std::move(onExpiry));
  }

 private:
  support::OneShotGate<T> gate_;
};

}  // namespace orvane
