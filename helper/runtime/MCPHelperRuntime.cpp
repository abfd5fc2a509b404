/*
 * Keeps the runtime's connection state on one strand of the shared executor: the lazily made
 * client, whether it is connected, the one connection attempt in flight, the status subscription
 * and the stopped flag. request() takes the client on the strand and joins or starts a connection
 * attempt when not connected. It then performs the request off the strand and applies the error's
 * connection rule back on it. An attempt runs as a detached task, posts its outcome to the strand
 * and cancels a timer that never expires, so every waiter wakes together. stop() blocks until the
 * strand has marked the runtime stopped.
 */
#include "helper/runtime/MCPHelperRuntime.h"

#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <utility>

#include "platform/support/Cancellation.h"
#include "platform/support/DebugCheck.h"
#include "platform/support/Executor.h"

namespace orvane {

// The shared state of one attempt, touched only on the runtime's strand: the
// outcome once connect() has ended, and a timer that never expires and is
// cancelled then, which wakes every waiter at once.
struct MCPHelperRuntime::AttemptState {
  // A deadline of time_point::max means the wait completes only through cancel().
  explicit AttemptState(const asio::strand<asio::any_io_executor>& strand)
      : finished(strand, std::chrono::steady_clock::time_point::max()) {}

  // Set once, on the strand, just before finished is cancelled.
  std::optional<Outcome> outcome;
  asio::steady_timer finished;
};

std::shared_ptr<MCPHelperRuntime> MCPHelperRuntime::create(ClientFactory clientFactory,
                                                           AvailabilityProbe availabilityProbe) {
  // A shared_ptr is required, because the methods take shared_from_this().
  return std::shared_ptr<MCPHelperRuntime>(
      new MCPHelperRuntime(std::move(clientFactory), std::move(availabilityProbe)));
}

MCPHelperRuntime::MCPHelperRuntime(ClientFactory clientFactory, AvailabilityProbe availabilityProbe)
    : clientFactory_(std::move(clientFactory)),
      availabilityProbe_(std::move(availabilityProbe)),
      strand_(asio::make_strand(support::sharedExecutor())) {}

asio::awaitable<bool> MCPHelperRuntime::isAppAvailable() {
  // The probe runs off the strand: it reads and changes no field.
  auto pending = asio::co_spawn(support::sharedExecutor(), availabilityProbe_(), asio::use_awaitable);
  co_return co_await std::move(pending);
}

// Runs step on the strand and resumes the caller on its own executor with step's value or the
// exception it threw. dispatch runs step inline when already on the strand; defer always queues
// the resumption. T must be default-constructible, because value exists before step runs.
template <class T, class Step>
asio::awaitable<T> MCPHelperRuntime::onStrand(Step step) {
  auto initiation = [self = shared_from_this(), step = std::move(step)](auto handler) mutable {
    asio::dispatch(self->strand_, [step = std::move(step), handler = std::move(handler)]() mutable {
      std::exception_ptr error;
      T value{};
      try {
        value = step();
      } catch (...) {
        error = std::current_exception();
      }
      auto executor = asio::get_associated_executor(handler);
      asio::defer(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    });
  };
  // A named object: g++ 12 destroys temporaries of a full expression that
  // contains co_await too early.
  auto done = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(std::move(initiation),
                                                                                              asio::use_awaitable);
  T value = co_await std::move(done);
  co_return value;
}

asio::awaitable<Data> MCPHelperRuntime::request(std::string action, Data payloadJSON, std::stop_token cancellation) {
  auto taking = onStrand<std::shared_ptr<MCPHelperRuntimeClient>>(
      [this, &cancellation] { return clientIfConnected(cancellation); });
  std::shared_ptr<MCPHelperRuntimeClient> client = co_await std::move(taking);
  if (!client) {
    // Not connected: join or start the attempt; the spawned coroutine keeps
    // the runtime alive until it has ended.
    auto connecting = asio::co_spawn(
        strand_, [self = shared_from_this()] { return self->connectedClientForRequest(); }, asio::use_awaitable);
    client = co_await std::move(connecting);
  }

  // The request waits for the app off the strand, which is free meanwhile.
  std::optional<MCPXPCClientError> failure;
  Data reply;
  try {
    // perform runs off the strand, so other requests and connection attempts go on while this one
    // waits for the app.
    auto pending = client->perform(std::move(action), std::move(payloadJSON), cancellation);
    reply = co_await std::move(pending);
  } catch (const MCPXPCClientError& error) {
    failure = error;
  }
  // The rule is applied on the strand before rethrowing, so after an error that drops the
  // connection, the next request reconnects.
  if (failure) {
    auto applying = onStrand<bool>([this, &failure] {
      applyErrorRule(*failure);
      return true;
    });
    co_await std::move(applying);
    throw *failure;
  }
  // A reply for a caller that has gone is dropped; the flag stays as it is.
  support::throwIfCancelled(cancellation);
  co_return reply;
}

// Creates the client on first use, so a factory failure such as an unloadable module surfaces from
// this step. Returns null when not connected.
std::shared_ptr<MCPHelperRuntimeClient> MCPHelperRuntime::clientIfConnected(const std::stop_token& cancellation) {
  ORVANE_DCHECK(strand_.running_in_this_thread());
  support::throwIfCancelled(cancellation);
  throwIfStopped();
  if (!client_) client_ = clientFactory_();
  return isConnected_ ? client_ : nullptr;
}

asio::awaitable<std::shared_ptr<MCPHelperRuntimeClient>> MCPHelperRuntime::connectedClientForRequest() {
  ORVANE_DCHECK(strand_.running_in_this_thread());
  throwIfStopped();
  auto connecting = connectedClient();
  co_return co_await std::move(connecting);
}

asio::awaitable<void> MCPHelperRuntime::subscribeToStatus(StatusUpdate onUpdate, std::stop_token cancellation) {
  auto pending = asio::co_spawn(
      strand_,
      [self = shared_from_this(), onUpdate = std::move(onUpdate), cancellation = std::move(cancellation)]() mutable {
        // The spawned coroutine owns self, the handler and the token until the subscription is set
        // up or fails.
        return self->establishSubscription(std::move(onUpdate), std::move(cancellation));
      },
      asio::use_awaitable);
  co_await std::move(pending);
}

asio::awaitable<void> MCPHelperRuntime::unsubscribeFromStatus() {
  auto self = shared_from_this();
  auto pending = asio::co_spawn(
      strand_,
      [self]() -> asio::awaitable<void> {
        ORVANE_DCHECK(self->strand_.running_in_this_thread());
        // The field is emptied before cancel runs.
        auto subscription = std::move(self->statusSubscription_);
        self->statusSubscription_.reset();
        if (subscription) subscription->cancel();
        co_return;
      },
      asio::use_awaitable);
  co_await std::move(pending);
}

// Blocks the calling thread until the strand has run the shutdown step; when already on the
// strand, dispatch runs it inline.
void MCPHelperRuntime::stop() {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::dispatch(strand_, [self = shared_from_this(), done] {
    ORVANE_DCHECK(self->strand_.running_in_this_thread());
    // Set first, so an attempt or subscription that finishes later sees it and throws
    // CancellationError.
    self->isStopped_ = true;
    auto subscription = std::move(self->statusSubscription_);
    self->statusSubscription_.reset();
    self->client_.reset();
    if (subscription) subscription->cancel();
    done->set_value();
  });
  finished.wait();
}

asio::awaitable<void> MCPHelperRuntime::establishSubscription(StatusUpdate onUpdate, std::stop_token cancellation) {
  ORVANE_DCHECK(strand_.running_in_this_thread());
  throwIfStopped();
  auto connecting = connectedClient();
  std::shared_ptr<MCPHelperRuntimeClient> client = co_await std::move(connecting);

  // Only Data events reach onUpdate; error events are dropped here.
  MCPXPCClientSubscription::EventHandler handler =
      [onUpdate = std::move(onUpdate)](MCPXPCClientSubscription::EventResult result) {
        if (auto* payload = std::get_if<Data>(&result)) onUpdate(std::move(*payload));
      };
  std::shared_ptr<MCPXPCClientSubscription> subscription;
  try {
    // subscribeStatus runs as its own task on the shared executor; the co_await resumes this
    // coroutine back on the strand.
    auto pending =
        asio::co_spawn(support::sharedExecutor(), client->subscribeStatus(std::move(handler), std::move(cancellation)),
                       asio::use_awaitable);
    subscription = co_await std::move(pending);
  } catch (const MCPXPCClientError& error) {
    applyErrorRule(error);
    throw;
  }
  ORVANE_DCHECK(strand_.running_in_this_thread());
  // stop() may have run while subscribing; the new subscription is then cancelled instead of
  // stored.
  if (isStopped_) {
    subscription->cancel();
    throw support::CancellationError();
  }
  // The new subscription is in place before the old one ends.
  auto previous = std::exchange(statusSubscription_, std::move(subscription));
  if (previous) previous->cancel();
}

asio::awaitable<std::shared_ptr<MCPHelperRuntimeClient>> MCPHelperRuntime::connectedClient() {
  ORVANE_DCHECK(strand_.running_in_this_thread());
  if (!client_) client_ = clientFactory_();
  if (isConnected_) co_return client_;

  // Callers share one attempt: the first starts it, and later ones find it in connectionAttempt_
  // and wait on the same timer.
  ConnectionAttempt attempt = connectionAttempt_ ? *connectionAttempt_ : startConnectionAttempt(client_);
  if (!attempt.task->outcome) {
    // Woken by the attempt's end only: a cancelled caller waits on and gets
    // the attempt's outcome like every other.
    asio::error_code woken;
    // Cancelling the timer completes this wait with operation_aborted, which is caught in woken
    // instead of being thrown.
    co_await attempt.task->finished.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }
  ORVANE_DCHECK(strand_.running_in_this_thread());
  // Clears only its own attempt, found by identifier; a newer attempt that has already replaced it
  // stays.
  clearConnectionAttempt(attempt.identifier);
  throwIfStopped();

  const Outcome& outcome = *attempt.task->outcome;
  if (const auto* error = std::get_if<MCPXPCClientError>(&outcome)) throw *error;
  if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
  // A connect that ends without authentication, e.g. one still waiting for pairing approval,
  // leaves the runtime disconnected and reports the client as unpaired.
  if (!std::get<MCPXPCClientAuthorization>(outcome).isAuthenticated()) {
    isConnected_ = false;
    throw MCPXPCClientError::clientUnpaired();
  }
  isConnected_ = true;
  co_return client_;
}

MCPHelperRuntime::ConnectionAttempt MCPHelperRuntime::startConnectionAttempt(
    std::shared_ptr<MCPHelperRuntimeClient> client) {
  ORVANE_DCHECK(strand_.running_in_this_thread());
  // A random identifier tells one attempt from a later one in clearConnectionAttempt.
  ConnectionAttempt attempt{support::Uuid::random(), std::make_shared<AttemptState>(strand_)};
  connectionAttempt_ = attempt;
  // A task of its own on the shared executor, bound to no caller: nothing
  // cancels it, and it runs to its end whoever still waits.
  auto run = [](std::shared_ptr<MCPHelperRuntimeClient> client, std::shared_ptr<AttemptState> state,
                asio::strand<asio::any_io_executor> strand) -> asio::awaitable<void> {
    std::optional<Outcome> outcome;
    try {
      auto connecting = client->connect();
      MCPXPCClientAuthorization authorization = co_await std::move(connecting);
      outcome.emplace(std::move(authorization));
    } catch (const MCPXPCClientError& error) {
      outcome.emplace(error);
    } catch (...) {
      outcome.emplace(std::current_exception());
    }
    // Posted to the strand, because state is touched only there; cancelling finished wakes every
    // waiter.
    asio::post(strand, [state = std::move(state), ended = std::move(*outcome)]() mutable {
      state->outcome = std::move(ended);
      state->finished.cancel();
    });
  };
  asio::co_spawn(support::sharedExecutor(), run(std::move(client), attempt.task, strand_), asio::detached);
  return attempt;
}

void MCPHelperRuntime::clearConnectionAttempt(const support::Uuid& identifier) {
  ORVANE_DCHECK(strand_.running_in_this_thread());
  if (connectionAttempt_ && connectionAttempt_->identifier == identifier) connectionAttempt_.reset();
}

void MCPHelperRuntime::applyErrorRule(const MCPXPCClientError& error) {
  ORVANE_DCHECK(strand_.running_in_this_thread());
  // Only errors whose rules drop the connection clear the flag; others leave the connection as it
  // is.
  if (error.rules().dropsConnection) isConnected_ = false;
}

void MCPHelperRuntime::throwIfStopped() const {
  ORVANE_DCHECK(strand_.running_in_this_thread());
  if (isStopped_) throw support::CancellationError();
}

}  // namespace orvane
