// The helper's client of the app's service: owns the one connection to the
// app, authenticates on it, sends requests and status subscriptions, and
// takes the app's events and close notices. Made once by the runtime, which
// calls connect() whenever it needs an authenticated connection.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "core/FoundationTypes.h"
#include "core/MCPXPCAppService.h"
#include "core/MCPXPCCloseReason.h"
#include "core/MCPXPCEvent.h"
#include "helper/app-link/MCPXPCAppEndpointProviding.h"
#include "helper/app-link/MCPXPCClientAuthorization.h"
#include "helper/app-link/MCPXPCClientCredentialProviding.h"
#include "helper/app-link/MCPXPCClientError.h"
#include "helper/app-link/MCPXPCClientSubscription.h"
#include "helper/app-link/MCPXPCReplyGate.h"
#include "platform/ipc/Connection.h"

namespace orvane {

class MCPXPCClientCallback;

// Every member may be called from any thread and task, concurrently. The
// asynchronous ones run on their caller's executor and take the caller's
// cancellation as a std::stop_token; they throw only MCPXPCClientError.
class MCPXPCClient : public std::enable_shared_from_this<MCPXPCClient> {
 public:
  // Called after the app closed the connection, with the reason as received;
  // any thread.
  using CloseHandler = std::function<void(MCPXPCCloseReason)>;
  using EventResult = MCPXPCClientSubscription::EventResult;
  using EventHandler = MCPXPCClientSubscription::EventHandler;

  static constexpr double kMinimumTimeout = 0.05;
  static constexpr double kMaximumTimeout = 30.0;
  static constexpr double kDefaultTimeout = 5.0;

  // The timeout is clamped to kMinimumTimeout...kMaximumTimeout (not a
  // number gives the minimum).
  static std::shared_ptr<MCPXPCClient> create(std::shared_ptr<MCPXPCAppEndpointProviding> endpointProvider,
                                              std::shared_ptr<MCPXPCClientCredentialProviding> credentials,
                                              double defaultTimeout = kDefaultTimeout,
                                              CloseHandler closeHandler = {});

  // Releasing the client neither sends close: nor invalidates its connection.
  ~MCPXPCClient();
  MCPXPCClient(const MCPXPCClient&) = delete;
  MCPXPCClient& operator=(const MCPXPCClient&) = delete;

  double defaultTimeout() const { return defaultTimeout_; }

  // Looks the app up, opens a new connection (which replaces the current one
  // once set up) and authenticates on it. A pairing request is no failure:
  // approvalRequired is returned, and requests fail with clientUnpaired until
  // a later connect().
  asio::awaitable<MCPXPCClientAuthorization> connect(std::stop_token cancellation = {});

  // One request on the authenticated connection; the reply's payload. timeout
  // none means defaultTimeout(); either is clamped as above.
  asio::awaitable<Data> perform(std::string action, Data payloadJSON, std::optional<double> timeout = std::nullopt,
                                std::stop_token cancellation = {});

  // Subscribes to "orvane://status". The handler is registered before the
  // message is sent, so an event that comes before the reply finds it. The
  // handle's cancel() (or its destruction) ends the subscription.
  asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> subscribeStatus(std::optional<double> timeout,
                                                                             EventHandler handler,
                                                                             std::stop_token cancellation = {});

  // Ends the current connection from the helper's side: every event handler
  // gets appNotRunning, the app gets close: with reason 0, the connection is
  // invalidated, and requests fail with appNotRunning until connect().
  void disconnect();

  // The reply's payload: throws protocolViolation when the response fails
  // validation or carries neither payload nor error, and the converted error
  // when it carries one (even beside a payload).
  static Data validatedPayload(const MCPXPCResponse& response);

  // The app's proxy on the connection, with the error handler attached to
  // every message sent through it; null unless the connection's remote
  // interface is MCPXPCAppService. Sends nothing itself.
  static std::shared_ptr<const MCPXPCAppServiceProxy> remoteService(const std::shared_ptr<ipc::Connection>& connection,
                                                                    ipc::ErrorHandler errorHandler);

 private:
  friend class MCPXPCClientCallback;

  struct State {
    std::shared_ptr<ipc::Connection> connection;
    std::shared_ptr<MCPXPCClientCallback> callback;
    std::optional<MCPXPCClientAuthorization> authorization;
    std::optional<MCPXPCClientError> terminalError;
    std::map<std::string, EventHandler> eventHandlers;
  };
  using Reference = std::shared_ptr<const MCPXPCConnectionReference>;

  MCPXPCClient(std::shared_ptr<MCPXPCAppEndpointProviding> endpointProvider,
               std::shared_ptr<MCPXPCClientCredentialProviding> credentials, double defaultTimeout,
               CloseHandler closeHandler);

  // Steps 3 to 8 of connect() on the installed connection.
  asio::awaitable<MCPXPCClientAuthorization> authenticate(std::shared_ptr<ipc::Connection> connection,
                                                          std::stop_token cancellation);
  // One handshake message and its reply (value or converted error).
  template <class Reply, auto Member, class Message>
  asio::awaitable<std::shared_ptr<const Reply>> handshakeStep(const std::shared_ptr<ipc::Connection>& connection,
                                                              std::shared_ptr<const Message> message,
                                                              std::stop_token cancellation);
  // The wait of a request or subscription whose message start() sends.
  template <auto Member, class Message>
  asio::awaitable<std::shared_ptr<const MCPXPCResponse>> exchange(Reference reference, std::string identifier,
                                                                  std::shared_ptr<const Message> message,
                                                                  double timeout, std::stop_token cancellation);

  // State operations; each takes stateLock_ once and calls out only after
  // releasing it.
  void installConnection(std::shared_ptr<ipc::Connection> connection, std::shared_ptr<MCPXPCClientCallback> callback);
  void storeAuthorization(const MCPXPCClientAuthorization& authorization,
                          const std::shared_ptr<ipc::Connection>& connection);
  void tearDown(const std::shared_ptr<ipc::Connection>& connection);
  std::shared_ptr<ipc::Connection> authorizedConnection();
  void connectionDidEnd(const std::shared_ptr<ipc::Connection>& connection);
  void handleEvent(const MCPXPCEvent& event);
  void handleClose(const MCPXPCClose& close);
  // What a request or subscription whose proxy failed ends with.
  MCPXPCClientError proxyFailure(const Reference& reference);
  void removeEventHandler(const std::string& subscriptionIdentifier);
  // Tells the app that the helper gave up the request or subscription.
  void sendCancellation(const std::string& identifier, const Reference& reference);

  const std::shared_ptr<MCPXPCAppEndpointProviding> endpointProvider_;
  const std::shared_ptr<MCPXPCClientCredentialProviding> credentials_;
  const double defaultTimeout_;
  const CloseHandler closeHandler_;

  std::mutex stateLock_;  // guards state_
  State state_;
};

}  // namespace orvane
