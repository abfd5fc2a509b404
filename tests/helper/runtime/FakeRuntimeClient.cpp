/*
 * Implements the scripted fake client and the Release gate declared in the header. Each of
 * connect, perform and subscribeStatus counts or records the call and copies the current behaviour
 * under mutex_, notifies changed_ so the waitFor helpers wake, then runs that behaviour outside
 * the lock. A behaviour can therefore sit on a Release while the test thread still reads counts.
 * Release::wait parks a coroutine's completion handler until open() posts every parked handler to
 * its associated executor, and a wait that finds the gate already open resumes through the same
 * post. bytes and text copy between Data and std::string byte for byte.
 */
#include "tests/helper/runtime/FakeRuntimeClient.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "tests/support/WaitBound.h"

namespace orvane::testing {

asio::awaitable<void> Release::wait() {
  // async_initiate hands this lambda the completion handler. The handler is moved into a
  // shared_ptr so that resume is copyable, as std::function in resumers_ requires, even if the
  // handler itself can only be moved.
  auto initiation = [this](auto handler) {
    // The closure lives in the waiting coroutine's frame, which another thread
    // may end as soon as the resumer is stored: use locals only from there on.
    Release& release = *this;
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    auto resume = [shared] {
      // Posting rather than calling the handler means the coroutine never resumes inline, inside
      // open()'s caller or inside this initiation while it is still suspending.
      auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, std::move(*shared));
    };
    bool isOpen = false;
    {
      std::lock_guard lock(release.mutex_);
      // Counts every wait, including one that finds the gate open, so waitForWaiters counts waits
      // started, not waits parked.
      ++release.waiters_;
      isOpen = release.isOpen_;
      // The check and the push happen under the same lock that open() takes to set isOpen_. A
      // waiter either sees the gate open or is already in resumers_ when open() swaps them out, so
      // no wake-up is lost.
      if (!isOpen) release.resumers_.push_back(resume);
      release.changed_.notify_all();
    }
    if (isOpen) resume();
  };
  auto waiting =
      asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  co_await std::move(waiting);
}

void Release::open() {
  std::vector<std::function<void()>> resumers;
  {
    std::lock_guard lock(mutex_);
    isOpen_ = true;
    // The swap empties resumers_ under the lock, so each parked resumer runs exactly once, and
    // outside the lock.
    resumers.swap(resumers_);
  }
  for (auto& resume : resumers) resume();
}

bool Release::waitForWaiters(int count) {
  std::unique_lock lock(mutex_);
  // With a predicate, wait_for returns the predicate's value at the deadline: false if fewer than
  // count waits started within kWaitBound.
  return changed_.wait_for(lock, kWaitBound, [&] { return waiters_ >= count; });
}

int FakeRuntimeClient::Subscription::cancelCount() {
  std::lock_guard lock(mutex);
  return cancellations;
}

MCPXPCClientAuthorization FakeRuntimeClient::authenticated() {
  return MCPXPCClientAuthorization::authenticated(MCPTrustedClient("orvane-client-test", "Test client"));
}

MCPXPCClientAuthorization FakeRuntimeClient::approvalRequired() {
  return MCPXPCClientAuthorization::approvalRequired(
      MCPPairingRequest("pairing-1", "orvane-client-test", "Test client"));
}

FakeRuntimeClient::ConnectBehaviour FakeRuntimeClient::connectsWith(MCPXPCClientAuthorization authorization) {
  // The lambda is a coroutine, so each call of the behaviour yields a fresh awaitable that
  // completes at once with its own copy of authorization.
  return [authorization]() -> asio::awaitable<MCPXPCClientAuthorization> { co_return authorization; };
}

FakeRuntimeClient::ConnectBehaviour FakeRuntimeClient::failsToConnect(MCPXPCClientError error) {
  // Because the lambda is a coroutine, the throw surfaces where connect() awaits it, not where the
  // behaviour is called.
  return [error]() -> asio::awaitable<MCPXPCClientAuthorization> { throw error; };
}

FakeRuntimeClient::PerformBehaviour FakeRuntimeClient::replies(std::string payload) {
  return [payload](std::string, Data, std::stop_token) -> asio::awaitable<Data> { co_return bytes(payload); };
}

FakeRuntimeClient::PerformBehaviour FakeRuntimeClient::failsWith(std::exception_ptr error) {
  // Every call rethrows the same stored exception object.
  return [error](std::string, Data, std::stop_token) -> asio::awaitable<Data> { std::rethrow_exception(error); };
}

FakeRuntimeClient::FakeRuntimeClient()
    : connect_(connectsWith(authenticated())),
      perform_(replies("{}")),
      subscribe_([](std::stop_token) -> asio::awaitable<void> { co_return; }) {}

void FakeRuntimeClient::onConnect(ConnectBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  connect_ = std::move(behaviour);
}

void FakeRuntimeClient::onPerform(PerformBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  perform_ = std::move(behaviour);
}

void FakeRuntimeClient::onSubscribe(SubscribeBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  subscribe_ = std::move(behaviour);
}

int FakeRuntimeClient::connectCount() {
  std::lock_guard lock(mutex_);
  return connects_;
}

int FakeRuntimeClient::subscribeCount() {
  std::lock_guard lock(mutex_);
  return subscribes_;
}

std::vector<FakeRuntimeClient::Request> FakeRuntimeClient::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::shared_ptr<FakeRuntimeClient::Subscription>> FakeRuntimeClient::subscriptions() {
  std::lock_guard lock(mutex_);
  return subscriptions_;
}

bool FakeRuntimeClient::waitForConnects(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitBound, [&] { return connects_ >= count; });
}

bool FakeRuntimeClient::waitForRequests(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitBound, [&] { return static_cast<int>(requests_.size()) >= count; });
}

asio::awaitable<MCPXPCClientAuthorization> FakeRuntimeClient::connect() {
  ConnectBehaviour behaviour;
  {
    std::lock_guard lock(mutex_);
    ++connects_;
    // The behaviour is copied under the lock so a concurrent onConnect cannot replace the function
    // while it runs. The copy is called only after the lock is released.
    behaviour = connect_;
    changed_.notify_all();
  }
  auto pending = behaviour();
  MCPXPCClientAuthorization authorization = co_await std::move(pending);
  co_return authorization;
}

asio::awaitable<Data> FakeRuntimeClient::perform(std::string action, Data payloadJSON, std::stop_token cancellation) {
  PerformBehaviour behaviour;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the behaviour runs, so requests() also lists calls whose behaviour fails or
    // is still waiting. action is copied here, before it is moved into the behaviour.
    requests_.push_back({action, text(payloadJSON)});
    behaviour = perform_;
    changed_.notify_all();
  }
  auto pending = behaviour(std::move(action), std::move(payloadJSON), std::move(cancellation));
  Data reply = co_await std::move(pending);
  co_return reply;
}

asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> FakeRuntimeClient::subscribeStatus(
    MCPXPCClientSubscription::EventHandler handler, std::stop_token cancellation) {
  SubscribeBehaviour behaviour;
  {
    std::lock_guard lock(mutex_);
    ++subscribes_;
    behaviour = subscribe_;
    changed_.notify_all();
  }
  // If the behaviour throws, subscribes_ has already counted the call but no Subscription record
  // is added.
  auto pending = behaviour(std::move(cancellation));
  co_await std::move(pending);

  auto record = std::make_shared<Subscription>();
  record->handler = std::move(handler);
  {
    std::lock_guard lock(mutex_);
    subscriptions_.push_back(record);
  }
  // Cancelling the returned subscription only bumps that record's count, which the test reads
  // through cancelCount.
  co_return std::make_shared<MCPXPCClientSubscription>([record] {
    std::lock_guard lock(record->mutex);
    ++record->cancellations;
  });
}

Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

std::string text(const Data& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace orvane::testing
