// An in-process stand-in for the runtime's client of the app, for the runtime
// and server tests: scripted outcomes, calls that wait until the test lets
// them go, and counts of what reached "the app".
#pragma once

#include <asio/awaitable.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "helper/runtime/MCPHelperRuntime.h"
#include "helper/runtime/MCPHelperRuntimeClient.h"

namespace orvane::testing {

// A gate that coroutines wait on until the test opens it; open for good.
class Release {
 public:
  asio::awaitable<void> wait();
  void open();
  // Blocks until `count` coroutines have started waiting; false after the
  // wait bound.
  bool waitForWaiters(int count);

 private:
  std::mutex mutex_;  // guards isOpen_, waiters_, resumers_
  std::condition_variable changed_;
  bool isOpen_ = false;
  int waiters_ = 0;
  std::vector<std::function<void()>> resumers_;
};

class FakeRuntimeClient final : public MCPHelperRuntimeClient {
 public:
  using ConnectBehaviour = std::function<asio::awaitable<MCPXPCClientAuthorization>()>;
  using PerformBehaviour = std::function<asio::awaitable<Data>(std::string action, Data payload, std::stop_token)>;
  // Throws to make the subscription fail.
  using SubscribeBehaviour = std::function<asio::awaitable<void>(std::stop_token)>;

  struct Request {
    std::string action;
    std::string payload;
  };

  // One subscription the app accepted.
  struct Subscription {
    MCPXPCClientSubscription::EventHandler handler;
    std::mutex mutex;  // guards cancellations
    int cancellations = 0;

    int cancelCount();
    void deliver(MCPXPCClientSubscription::EventResult result) { handler(std::move(result)); }
  };

  static MCPXPCClientAuthorization authenticated();
  static MCPXPCClientAuthorization approvalRequired();
  // Behaviours that end at once.
  static ConnectBehaviour connectsWith(MCPXPCClientAuthorization authorization);
  static ConnectBehaviour failsToConnect(MCPXPCClientError error);
  static PerformBehaviour replies(std::string payload);
  static PerformBehaviour failsWith(std::exception_ptr error);

  // Defaults: connect authenticates, perform replies {}, subscribe succeeds.
  FakeRuntimeClient();

  void onConnect(ConnectBehaviour behaviour);
  void onPerform(PerformBehaviour behaviour);
  void onSubscribe(SubscribeBehaviour behaviour);

  int connectCount();
  int subscribeCount();
  std::vector<Request> requests();
  std::vector<std::shared_ptr<Subscription>> subscriptions();
  // Block until that many calls have started; false after the wait bound.
  bool waitForConnects(int count);
  bool waitForRequests(int count);

  asio::awaitable<MCPXPCClientAuthorization> connect() override;
  asio::awaitable<Data> perform(std::string action, Data payloadJSON, std::stop_token cancellation) override;
  asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> subscribeStatus(
      MCPXPCClientSubscription::EventHandler handler, std::stop_token cancellation) override;

 private:
  std::mutex mutex_;  // guards every field below
  std::condition_variable changed_;
  ConnectBehaviour connect_;
  PerformBehaviour perform_;
  SubscribeBehaviour subscribe_;
  int connects_ = 0;
  int subscribes_ = 0;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<Subscription>> subscriptions_;
};

// A factory that hands out the same fake every time and counts its calls.
struct FakeClientFactory {
  std::shared_ptr<FakeRuntimeClient> client = std::make_shared<FakeRuntimeClient>();
  std::shared_ptr<int> calls = std::make_shared<int>(0);  // touched on the runtime's strand only

  MCPHelperRuntime::ClientFactory factory() const {
    return [client = client, calls = calls] {
      ++*calls;
      return std::static_pointer_cast<MCPHelperRuntimeClient>(client);
    };
  }
};

Data bytes(std::string_view text);
std::string text(const Data& bytes);

}  // namespace orvane::testing
