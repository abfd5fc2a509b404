// The handle of one status subscription: cancel() ends it once (the app is
// told with cancel:); dropping the last reference does the same. Returned by
// MCPXPCClient::subscribeStatus(); held by the runtime. Also names what a
// subscription delivers.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <variant>

#include "core/FoundationTypes.h"
#include "helper/app-link/MCPXPCClientError.h"

namespace orvane {

class MCPXPCClientSubscription {
 public:
  // One status event's payload, or the error that ended the subscription.
  using EventResult = std::variant<Data, MCPXPCClientError>;
  // Called once per event and at most once with an error; any thread.
  using EventHandler = std::function<void(EventResult)>;

  explicit MCPXPCClientSubscription(std::function<void()> cancellation) : cancellation_(std::move(cancellation)) {}
  ~MCPXPCClientSubscription() { cancel(); }
  MCPXPCClientSubscription(const MCPXPCClientSubscription&) = delete;
  MCPXPCClientSubscription& operator=(const MCPXPCClientSubscription&) = delete;

  // Runs the cancellation the first time, outside the lock; later calls, from
  // any thread, do nothing.
  void cancel() {
    std::function<void()> taken;
    {
      std::lock_guard lock(lock_);
      taken = std::exchange(cancellation_, nullptr);
    }
    if (taken) taken();
  }

 private:
  std::mutex lock_;  // guards cancellation_
  std::function<void()> cancellation_;
};

}  // namespace orvane
