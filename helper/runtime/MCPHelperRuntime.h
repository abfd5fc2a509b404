// The one object through which the MCP handlers reach the app: owns the
// helper's client, shares one connection attempt among concurrent callers,
// forwards requests and keeps the one status subscription. Made once by the
// process owner with the app link module's parts (or by a test with its own)
// and shared by every handler.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "core/FoundationTypes.h"
#include "helper/app-link/MCPXPCClientError.h"
#include "helper/app-link/MCPXPCClientSubscription.h"
#include "helper/runtime/MCPHelperRuntimeClient.h"
#include "platform/support/Uuid.h"

namespace orvane {

// An actor: its fields are touched only on its strand, which it gives up
// across every wait for a connection attempt, the app or the broker. Every
// member may be called from any task or thread. Reconnection is lazy: the
// runtime counts itself connected until a call fails with an error whose case
// drops the connection (MCPXPCClientError::Rules), and nothing retries, polls
// or waits for pairing approval.
class MCPHelperRuntime : public std::enable_shared_from_this<MCPHelperRuntime> {
 public:
  // Makes the client on the first call that needs the app; may throw (the
  // next such call tries again).
  using ClientFactory = std::function<std::shared_ptr<MCPHelperRuntimeClient>()>;
  // Whether the app can be found right now.
  using AvailabilityProbe = std::function<asio::awaitable<bool>()>;
  // Takes the payload of one status event; called on the thread that
  // delivers the event, not on the runtime.
  using StatusUpdate = std::function<void(Data payloadJSON)>;

  // A runtime in the fresh state: no client, not connected, no attempt, no
  // subscription. Its strand runs on the shared executor.
  static std::shared_ptr<MCPHelperRuntime> create(ClientFactory clientFactory, AvailabilityProbe availabilityProbe);

  MCPHelperRuntime(const MCPHelperRuntime&) = delete;
  MCPHelperRuntime& operator=(const MCPHelperRuntime&) = delete;

  // The availability probe's answer; touches no field.
  asio::awaitable<bool> isAppAvailable();

  // Sends one request to the app and returns its reply's payload. Throws
  // support::CancellationError when the caller is cancelled before the
  // request starts or by the time the reply is back (the reply is dropped),
  // MCPXPCClientError::clientUnpaired when the connection attempt ends in a
  // pairing request, and every other error of the client or its factory
  // unchanged.
  asio::awaitable<Data> request(std::string action, Data payloadJSON, std::stop_token cancellation = {});

  // Subscribes to the app's status events and, once the new subscription is
  // established, cancels the one held before; when subscribing fails, the one
  // held before stays. Failed events are dropped. Throws as request() does,
  // without its cancellation checks.
  asio::awaitable<void> subscribeToStatus(StatusUpdate onUpdate, std::stop_token cancellation = {});

  // Cancels and drops the held subscription, if any. Never fails.
  asio::awaitable<void> unsubscribeFromStatus();

  // For the process owner's orderly end, once the server no longer calls in:
  // cancels the held subscription, releases the client, and makes every
  // later or still waiting call throw support::CancellationError. Blocks
  // until done; not to be called on the shared executor's threads.
  void stop();

 private:
  // What the attempt's connect() gave. The client's own errors are kept by
  // value, so that each waiter throws a copy of its own.
  using Outcome = std::variant<std::exception_ptr, MCPXPCClientError, MCPXPCClientAuthorization>;
  struct AttemptState;

  // One connection attempt in flight: every caller that joins it waits for
  // the same single run of connect().
  struct ConnectionAttempt {
    support::Uuid identifier;
    std::shared_ptr<AttemptState> task;
  };

  MCPHelperRuntime(ClientFactory clientFactory, AvailabilityProbe availabilityProbe);

  // The body of subscribeToStatus(), run on the strand.
  asio::awaitable<void> establishSubscription(StatusUpdate onUpdate, std::stop_token cancellation);

  // Runs `step` on the strand, without a coroutine of its own, and completes
  // the caller with its value or exception. The caller resumes as the next
  // work of the thread that ran the step, so a request that finds the runtime
  // connected costs no hand-off to another thread.
  template <class T, class Step>
  asio::awaitable<T> onStrand(Step step);
  // On the strand, for a request: the cancellation and stop checks, then the
  // client if the runtime counts itself connected, else null.
  std::shared_ptr<MCPHelperRuntimeClient> clientIfConnected(const std::stop_token& cancellation);
  // On the strand: connectedClient() and the stop check after it.
  asio::awaitable<std::shared_ptr<MCPHelperRuntimeClient>> connectedClientForRequest();

  // The client, authenticated as far as the runtime knows: joins the attempt
  // in flight or starts one when not connected.
  asio::awaitable<std::shared_ptr<MCPHelperRuntimeClient>> connectedClient();
  ConnectionAttempt startConnectionAttempt(std::shared_ptr<MCPHelperRuntimeClient> client);
  void clearConnectionAttempt(const support::Uuid& identifier);
  // Clears the connected flag for the errors whose case drops the connection
  // (MCPXPCClientError::Rules).
  void applyErrorRule(const MCPXPCClientError& error);
  void throwIfStopped() const;

  const ClientFactory clientFactory_;
  const AvailabilityProbe availabilityProbe_;
  const asio::strand<asio::any_io_executor> strand_;

  // Touched only on strand_.
  std::shared_ptr<MCPHelperRuntimeClient> client_;
  bool isConnected_ = false;
  std::optional<ConnectionAttempt> connectionAttempt_;
  std::shared_ptr<MCPXPCClientSubscription> statusSubscription_;
  bool isStopped_ = false;
};

}  // namespace orvane
