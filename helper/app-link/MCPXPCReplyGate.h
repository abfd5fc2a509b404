// Bridges one reply-bearing message to the app to the task that waits for it:
// the first of the reply, the proxy's error, the local time limit and the
// waiting task's cancellation decides the outcome; later ones are dropped.
// Used by MCPXPCClient for the handshake steps, requests and subscriptions.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/defer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "helper/app-link/MCPXPCClientError.h"
#include "platform/ipc/Connection.h"
#include "platform/support/Executor.h"
#include "platform/support/OneShotGate.h"

namespace orvane {

// One awaited reply of class T; made by awaitReply() only, never reused.
template <class T>
class MCPXPCReplyGate {
 public:
  using Value = std::shared_ptr<const T>;
  using Signature = typename support::OneShotGate<Value>::Signature;
  using Result = typename support::OneShotGate<Value>::Result;

  // True when this call resolved the gate; false when it was resolved before
  // (the result is then dropped). Any thread, any number of times.
  bool resolve(Result result) { return gate_.resolve(std::move(result)); }
  bool resolve(const MCPXPCClientError& error) { return resolve(std::make_exception_ptr(error)); }

  // Takes the waiting task's continuation; a result parked before is
  // delivered at once. Called once, by awaitReply() only.
  template <class Handler>
  void installContinuation(Handler handler) {
    gate_.installContinuation(std::move(handler));
  }

  // Arms the local time limit: onExpiry runs after `limit` unless the gate is
  // resolved first, whose resolution cancels it. Called once, by awaitReply().
  template <class OnExpiry>
  void armLimit(const asio::any_io_executor& executor, asio::steady_timer::duration limit, OnExpiry onExpiry) {
    gate_.armLimit(executor, limit, std::move(onExpiry));
  }

 private:
  support::OneShotGate<Value> gate_;
};

// Lets the callbacks of one message reach its connection without keeping it
// alive. Made by each sender right after it obtained its connection.
struct MCPXPCConnectionReference {
  explicit MCPXPCConnectionReference(const std::shared_ptr<ipc::Connection>& c) : connection(c) {}

  const std::weak_ptr<ipc::Connection> connection;
};

// Waits for one reply. In this order: a cancellation of the waiting task
// (cancellation) resolves the gate with `cancelled` from now on (at once when
// it is already requested); the continuation is installed; start(gate) sends
// the message (always called once, also after an early cancellation) and must
// see that the reply and every failure resolve the gate; then a timer on
// `limitExecutor` resolves it with `timedOut` after `timeout` seconds (already
// clamped by the caller). Whatever resolves the gate first cancels the timer,
// so that no finished wait leaves a timer, the gate or these closures behind.
// onTimeoutOrCancellation runs at most once, outside every lock, and only when
// the time limit or the cancellation resolved the gate. Returns the value or
// throws the error the gate was resolved with. Callers keep the shared
// executor for the limit; tests may hand in one they run by hand.
template <class T>
asio::awaitable<std::shared_ptr<const T>> awaitReply(
    double timeout, std::stop_token cancellation, std::function<void()> onTimeoutOrCancellation,
    std::function<void(const std::shared_ptr<MCPXPCReplyGate<T>>&)> start,
    asio::any_io_executor limitExecutor = support::sharedExecutor()) {
  auto gate = std::make_shared<MCPXPCReplyGate<T>>();
  auto onEnd = std::make_shared<const std::function<void()>>(std::move(onTimeoutOrCancellation));
  auto endBy = [gate, onEnd](const MCPXPCClientError& error) {
    if (gate->resolve(error) && *onEnd) (*onEnd)();
  };
  const std::stop_callback cancelled(cancellation, [endBy] { endBy(MCPXPCClientError::cancelled()); });

  auto initiation = [gate, endBy, start = std::move(start), timeout,
                     limitExecutor = std::move(limitExecutor)](auto continuation) {
    // Once the continuation is installed the waiter may resume on another
    // thread and end the frame that holds this closure: work on copies.
    const auto ownGate = gate;
    const auto ownEndBy = endBy;
    const auto ownStart = start;
    const double ownTimeout = timeout;
    const auto ownLimitExecutor = limitExecutor;
    // Resumed through the queue, never inline: start() may resolve the gate
    // while this initiation still runs, and a reply must not hold up its
    // connection's strand. Deferred, the waiter is the resolving thread's next
    // work (a pool thread's), so no other thread has to be woken for it.
    ownGate->installContinuation([continuation = std::move(continuation)](std::exception_ptr error,
                                                                           std::shared_ptr<const T> value) mutable {
      auto executor = asio::get_associated_executor(continuation);
      asio::defer(executor, [continuation = std::move(continuation), error, value = std::move(value)]() mutable {
        std::move(continuation)(error, std::move(value));
      });
    });
    ownStart(ownGate);
    // Not armed at all when start or a cancellation resolved the gate already.
    ownGate->armLimit(ownLimitExecutor,
                      std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::duration<double>(ownTimeout)),
                      [ownEndBy] { ownEndBy(MCPXPCClientError::timedOut()); });
  };
  // A named object: g++ 12 destroys temporaries of a full expression that
  // contains co_await too early.
  auto reply = asio::async_initiate<decltype(asio::use_awaitable), typename MCPXPCReplyGate<T>::Signature>(
      std::move(initiation), asio::use_awaitable);
  std::shared_ptr<const T> value = co_await std::move(reply);
  co_return value;
}

}  // namespace orvane
