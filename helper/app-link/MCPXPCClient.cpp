/*
 * Finds the app's listener endpoint through the endpoint provider, opens a connection that exports
 * a callback object, runs a hello, challenge, proof and result handshake over it, and then sends
 * requests and status subscriptions on the authorized connection. All shared state lives in state_
 * under stateLock_: the installed connection, its callback, the authorization, a terminal error
 * and the event handlers keyed by subscription identifier. Handlers and callbacks are taken out
 * under the lock and then called or released after it is unlocked. Each state change first checks
 * that the connection it concerns is still the installed one, so late news from a replaced
 * connection changes nothing. perform and subscribeStatus need a prior connect that stored an
 * authenticated result; otherwise authorizedConnection throws.
 */
#include "helper/app-link/MCPXPCClient.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "core/MCPResourceURI.h"
#include "core/MCPXPCCodec.h"
#include "core/MCPXPCHelperCallback.h"
#include "core/MCPXPCInterfaces.h"
#include "platform/ipc/SequenceChecker.h"
#include "platform/support/Uuid.h"

namespace orvane {

// The object the helper exports on each connection to the app. It reaches its
// client only through a weak reference; its methods run on the connection's
// strand.
class MCPXPCClientCallback final : public MCPXPCHelperCallback {
 public:
  // Events are forwarded only while the client still exists; once it is gone they are dropped.
  void receive(Ref<MCPXPCEvent> event) override {
    ORVANE_DCHECK_ON_STRAND(sequenceChecker);
    if (const auto client = owner.lock()) client->handleEvent(*event);
  }

  // reply is called whether or not the client is still alive, so the app's close call always gets
  // its answer.
  void closed(Ref<MCPXPCClose> close, std::function<void()> reply) override {
    ORVANE_DCHECK_ON_STRAND(sequenceChecker);
    if (const auto client = owner.lock()) client->handleClose(*close);
    reply();
  }

  // A weak reference: the connection holds the callback through its exported object and state_
  // holds it too, so a strong one would keep the client alive through its own connection.
  std::weak_ptr<MCPXPCClient> owner;  // set by connect() before activation
  ipc::SequenceChecker sequenceChecker;
};

namespace {

// Keeps the value within kMinimumTimeout and kMaximumTimeout; positive infinity passes the first
// test and is then lowered to the maximum.
double clampedTimeout(double seconds) {
  // Raised first, so that not-a-number becomes the minimum.
  if (!(seconds >= MCPXPCClient::kMinimumTimeout)) seconds = MCPXPCClient::kMinimumTimeout;
  if (seconds > MCPXPCClient::kMaximumTimeout) seconds = MCPXPCClient::kMaximumTimeout;
  return seconds;
}

Date deadlineAfter(double seconds) {
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

// A fresh random identifier is made for each hello, request and subscription.
std::string newIdentifier() { return support::Uuid::random().lowercaseString(); }

// The terminal error that a close reason leaves behind.
MCPXPCClientError terminalErrorFor(MCPXPCCloseReason reason) {
  // Only mcpDisabled and clientRevoked keep an error of their own; every other reason, normal
  // included, ends as appNotRunning.
  switch (reason) {
    case MCPXPCCloseReason::mcpDisabled: return MCPXPCClientError::mcpDisabled();
    case MCPXPCCloseReason::clientRevoked: return MCPXPCClientError::clientRevoked();
    default: return MCPXPCClientError::appNotRunning();
  }
}

using Handlers = std::vector<MCPXPCClient::EventHandler>;

// Moves every handler out and empties the table, so that callers can invoke them after releasing
// stateLock_.
Handlers takeHandlers(std::map<std::string, MCPXPCClient::EventHandler>& table) {
  Handlers taken;
  taken.reserve(table.size());
  for (auto& [identifier, handler] : table) taken.push_back(std::move(handler));
  table.clear();
  return taken;
}

// Empty handlers are skipped; each of the others is called once with the same error.
void fail(const Handlers& handlers, const MCPXPCClientError& error) {
  for (const auto& handler : handlers) {
    if (handler) handler(error);
  }
}

}  // namespace

// Returned as a shared_ptr because connect and the request paths rely on weak_from_this.
std::shared_ptr<MCPXPCClient> MCPXPCClient::create(std::shared_ptr<MCPXPCAppEndpointProviding> endpointProvider,
                                                   std::shared_ptr<MCPXPCClientCredentialProviding> credentials,
                                                   double defaultTimeout, CloseHandler closeHandler) {
  return std::shared_ptr<MCPXPCClient>(
      new MCPXPCClient(std::move(endpointProvider), std::move(credentials), defaultTimeout, std::move(closeHandler)));
}

// The default is clamped once here, so every later value_or fallback is already within range.
MCPXPCClient::MCPXPCClient(std::shared_ptr<MCPXPCAppEndpointProviding> endpointProvider,
                           std::shared_ptr<MCPXPCClientCredentialProviding> credentials, double defaultTimeout,
                           CloseHandler closeHandler)
    : endpointProvider_(std::move(endpointProvider)),
      credentials_(std::move(credentials)),
      defaultTimeout_(clampedTimeout(defaultTimeout)),
      closeHandler_(std::move(closeHandler)) {}

MCPXPCClient::~MCPXPCClient() = default;

// May give null; every caller checks for it before making a call.
std::shared_ptr<const MCPXPCAppServiceProxy> MCPXPCClient::remoteService(
    const std::shared_ptr<ipc::Connection>& connection, ipc::ErrorHandler errorHandler) {
  return MCPXPCAppServiceProxy::from(connection->remoteObjectProxy(std::move(errorHandler)));
}

// ---- connect ----

asio::awaitable<MCPXPCClientAuthorization> MCPXPCClient::connect(std::stop_token cancellation) {
  // 1. Endpoint: any failure of the lookup means there is no app to reach.
  std::shared_ptr<const ipc::ListenerEndpoint> endpoint;
  // Any exception from the lookup, including protocolViolation for a refused helper, is swallowed
  // here and reported as appNotRunning below.
  try {
    auto lookup = endpointProvider_->currentEndpoint();
    endpoint = co_await std::move(lookup);
  } catch (...) {
  }
  if (!endpoint) throw MCPXPCClientError::appNotRunning();

  // 2. Set-up, all before the first message.
  auto connection = ipc::Connection::create(endpoint);
  // The owner and the strand checker are set before activate, because messages may arrive as soon
  // as the connection is active.
  auto callback = std::make_shared<MCPXPCClientCallback>();
  callback->owner = weak_from_this();
  callback->sequenceChecker.attach(connection);
  connection->setRemoteObjectInterface(MCPXPCInterfaces::appService());
  connection->setExportedInterface(MCPXPCInterfaces::helperCallback());
  connection->setExportedObject(std::make_shared<MCPXPCHelperCallbackExportedObject>(callback));
  // Holds only weak references, so an end that comes after the client or the connection is gone
  // does nothing; connectionDidEnd also ignores a connection that is no longer installed.
  const auto ended = [weakClient = weak_from_this(), weakConnection = std::weak_ptr(connection)] {
    const auto client = weakClient.lock();
    const auto connection = weakConnection.lock();
    if (client && connection) client->connectionDidEnd(connection);
  };
  connection->setInvalidationHandler(ended);
  connection->setInterruptionHandler(ended);
  // Replaces any earlier connection: that one is invalidated, and its subscriptions fail with
  // appNotRunning.
  installConnection(connection, std::move(callback));
  connection->activate();

  // 3 to 8, under the failure rule.
  std::exception_ptr failure;
  // Failure rule: clientUnpaired leaves at once without tearDown; any other MCPXPCClientError is
  // kept as it is; anything else becomes protocolViolation. In the last two cases the connection
  // is torn down first.
  try {
    auto handshake = authenticate(connection, std::move(cancellation));
    MCPXPCClientAuthorization authorization = co_await std::move(handshake);
    co_return authorization;
  } catch (const MCPXPCClientError& error) {
    if (error.kind() == MCPXPCClientError::Case::clientUnpaired) throw;
    failure = std::current_exception();
  } catch (...) {
    failure = std::make_exception_ptr(MCPXPCClientError::protocolViolation());
  }
  // Clears state only if this connection is still installed, but it always invalidates this one.
  tearDown(connection);
  std::rethrow_exception(failure);
}

asio::awaitable<MCPXPCClientAuthorization> MCPXPCClient::authenticate(std::shared_ptr<ipc::Connection> connection,
                                                                      std::stop_token cancellation) {
  // 3. Hello.
  const auto presentation = credentials_->authenticationPresentation();
  // The hello carries the schema version, a new identifier and the credential presentation's JSON.
  auto hello = std::make_shared<const MCPXPCAuthenticationHello>(MCPXPCCodec::kSchemaVersion, newIdentifier(),
                                                                 presentation.encodedJSON());
  // 4. Challenge.
  auto challengeStep = handshakeStep<MCPXPCAuthenticationChallenge, &MCPXPCAppService::beginAuthentication>(
      connection, std::move(hello), cancellation);
  // Each step waits at most defaultTimeout_; on timeout or cancellation the connection is
  // invalidated rather than left open.
  const auto challenge = co_await std::move(challengeStep);
  // 5. Proof over the transcript exactly as received.
  MCPXPCCodec::validate(*challenge);
  // The challenge is validated before it is signed, and the transcript is signed exactly as it
  // arrived, not as a re-encoding.
  auto proof = std::make_shared<const MCPXPCAuthenticationProof>(
      MCPXPCCodec::kSchemaVersion, challenge->challengeIdentifier(), credentials_->signature(challenge->transcript()));
  // 6. Result.
  auto resultStep = handshakeStep<MCPXPCAuthenticationResult, &MCPXPCAppService::completeAuthentication>(
      connection, std::move(proof), cancellation);
  const auto result = co_await std::move(resultStep);
  // 7. Outcome; the other JSON member is not looked at.
  MCPXPCCodec::validate(*result);
  std::optional<MCPXPCClientAuthorization> outcome;
  // Any state other than trusted is taken as approval required, and then it must carry a pairing
  // request.
  if (result->state() == MCPXPCAuthenticationState::trusted) {
    if (!result->clientJSON()) throw MCPXPCClientError::protocolViolation();
    outcome = MCPXPCClientAuthorization::authenticated(MCPTrustedClient::decode(*result->clientJSON()));
  } else {
    if (!result->pairingRequestJSON()) throw MCPXPCClientError::protocolViolation();
    outcome = MCPXPCClientAuthorization::approvalRequired(MCPPairingRequest::decode(*result->pairingRequestJSON()));
  }
  // 8. Returned even when the connection was replaced meanwhile.
  storeAuthorization(*outcome, connection);
  co_return *outcome;
}

// Sends one handshake message through Member and waits in awaitReply for the reply, a proxy error,
// the limit or cancellation. The connection is reached only through the weak reference.
template <class Reply, auto Member, class Message>
asio::awaitable<std::shared_ptr<const Reply>> MCPXPCClient::handshakeStep(
    const std::shared_ptr<ipc::Connection>& connection, std::shared_ptr<const Message> message,
    std::stop_token cancellation) {
  auto reference = std::make_shared<const MCPXPCConnectionReference>(connection);
  auto onTimeoutOrCancellation = [reference] {
    if (const auto connection = reference->connection.lock()) connection->invalidate();
  };
  auto start = [weakClient = weak_from_this(), reference,
                message = std::move(message)](const std::shared_ptr<MCPXPCReplyGate<Reply>>& gate) {
    // Checked, never locked: a strong reference here would outlive the send,
    // and the reply may end the handshake and let the owner drop the client
    // before this returns.
    const auto connection = reference->connection.lock();
    if (weakClient.expired() || !connection) {
      gate->resolve(MCPXPCClientError::appNotRunning());
      return;
    }
    const auto app =
        remoteService(connection, [gate](const ipc::ConnectionError&) { gate->resolve(MCPXPCClientError::appNotRunning()); });
    if (!app) {
      gate->resolve(MCPXPCClientError::appNotRunning());
      return;
    }
    // An error from the app outweighs a value; a reply with neither one counts as a protocol
    // violation.
    app->template call<Member>(message, [gate](std::shared_ptr<const Reply> value, std::shared_ptr<const MCPXPCError> error) {
      if (error) {
        gate->resolve(MCPXPCClientError(*error));
      } else if (value) {
        gate->resolve(std::move(value));
      } else {
        gate->resolve(MCPXPCClientError::protocolViolation());
      }
    });
  };
  auto wait = awaitReply<Reply>(defaultTimeout_, std::move(cancellation), onTimeoutOrCancellation, start);
  std::shared_ptr<const Reply> reply = co_await std::move(wait);
  co_return reply;
}

// ---- requests and subscriptions ----

asio::awaitable<Data> MCPXPCClient::perform(std::string action, Data payloadJSON, std::optional<double> timeout,
                                            std::stop_token cancellation) {
  // Throws before anything is built when the client is closed, disconnected or not yet
  // authenticated.
  const auto connection = authorizedConnection();
  auto reference = std::make_shared<const MCPXPCConnectionReference>(connection);
  auto identifier = newIdentifier();
  // An explicit timeout is clamped too, so 0 becomes kMinimumTimeout. The same limit sets both the
  // request's deadline and the local wait.
  const double limit = clampedTimeout(timeout.value_or(defaultTimeout_));
  auto request = std::make_shared<const MCPXPCRequest>(MCPXPCCodec::kSchemaVersion, identifier, std::move(action),
                                                       std::move(payloadJSON), deadlineAfter(limit));
  auto wait = exchange<&MCPXPCAppService::perform>(std::move(reference), std::move(identifier), std::move(request),
                                                   limit, std::move(cancellation));
  const auto response = co_await std::move(wait);
  co_return validatedPayload(*response);
}

asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> MCPXPCClient::subscribeStatus(
    std::optional<double> timeout, EventHandler handler, std::stop_token cancellation) {
  const auto connection = authorizedConnection();
  auto reference = std::make_shared<const MCPXPCConnectionReference>(connection);
  const auto identifier = newIdentifier();
  {
    // Registered before anything is sent; not at all when the connection
    // changed meanwhile (the wait then ends by the proxy's error or the limit).
    std::lock_guard lock(stateLock_);
    if (state_.connection == connection) state_.eventHandlers.emplace(identifier, std::move(handler));
  }
  const double limit = clampedTimeout(timeout.value_or(defaultTimeout_));
  auto subscription = std::make_shared<const MCPXPCSubscription>(
      MCPXPCCodec::kSchemaVersion, identifier, std::string(MCPResourceURI(MCPResourceURI::status).rawValue()),
      deadlineAfter(limit));
  std::exception_ptr failure;
  try {
    auto wait = exchange<&MCPXPCAppService::subscribe>(reference, identifier, std::move(subscription), limit,
                                                       std::move(cancellation));
    const auto response = co_await std::move(wait);
    validatedPayload(*response);
  } catch (...) {
    failure = std::current_exception();
  }
  // On failure the handler registered above is removed, so no events reach a subscription that
  // never started.
  if (failure) {
    removeEventHandler(identifier);
    std::rethrow_exception(failure);
  }
  // The returned object removes the handler and cancels on the app, but only while both the client
  // and the connection it subscribed on still exist.
  co_return std::make_shared<MCPXPCClientSubscription>([weakClient = weak_from_this(), reference, identifier] {
    const auto client = weakClient.lock();
    if (!client || reference->connection.expired()) return;
    client->removeEventHandler(identifier);
    client->sendCancellation(identifier, reference);
  });
}

template <auto Member, class Message>
asio::awaitable<std::shared_ptr<const MCPXPCResponse>> MCPXPCClient::exchange(Reference reference,
                                                                              std::string identifier,
                                                                              std::shared_ptr<const Message> message,
                                                                              double timeout,
                                                                              std::stop_token cancellation) {
  // Tells the app to cancel this identifier; the connection itself stays open for other requests.
  auto onTimeoutOrCancellation = [weakClient = weak_from_this(), reference, identifier] {
    if (const auto client = weakClient.lock()) client->sendCancellation(identifier, reference);
  };
  auto start = [weakClient = weak_from_this(), reference,
                message = std::move(message)](const std::shared_ptr<MCPXPCReplyGate<MCPXPCResponse>>& gate) {
    const auto client = weakClient.lock();
    const auto connection = reference->connection.lock();
    if (!client || !connection) {
      gate->resolve(MCPXPCClientError::appNotRunning());
      return;
    }
    // The error handler keeps the client alive while the connection holds it.
    const auto app = remoteService(connection, [client, reference, gate](const ipc::ConnectionError&) {
      // proxyFailure gives the stored terminal error, for example clientRevoked, when the failing
      // connection is the current one or none is installed.
      gate->resolve(client->proxyFailure(reference));
    });
    if (!app) {
      gate->resolve(MCPXPCClientError::appNotRunning());
      return;
    }
    app->template call<Member>(message, [gate](std::shared_ptr<const MCPXPCResponse> response) {
      gate->resolve(std::move(response));
    });
  };
  auto wait = awaitReply<MCPXPCResponse>(timeout, std::move(cancellation), onTimeoutOrCancellation, start);
  std::shared_ptr<const MCPXPCResponse> response = co_await std::move(wait);
  // A reply without a response carries neither payload nor error.
  if (!response) throw MCPXPCClientError::protocolViolation();
  co_return response;
}

// Any std::exception from validation becomes protocolViolation. An error in the response is thrown
// as its client error, and a success must carry a payload.
Data MCPXPCClient::validatedPayload(const MCPXPCResponse& response) {
  try {
    MCPXPCCodec::validate(response);
  } catch (const std::exception&) {
    throw MCPXPCClientError::protocolViolation();
  }
  if (response.error()) throw MCPXPCClientError(*response.error());
  if (!response.payloadJSON()) throw MCPXPCClientError::protocolViolation();
  return *response.payloadJSON();
}

// Sent without waiting for a reply, with proxy errors ignored; nothing is sent once the connection
// is gone.
void MCPXPCClient::sendCancellation(const std::string& identifier, const Reference& reference) {
  const auto connection = reference->connection.lock();
  if (!connection) return;
  const auto app = remoteService(connection, [](const ipc::ConnectionError&) {});
  if (!app) return;
  app->call<&MCPXPCAppService::cancel>(
      std::make_shared<const MCPXPCCancellation>(MCPXPCCodec::kSchemaVersion, identifier));
}

// With no connection installed, or the same one, this returns the terminal error or appNotRunning;
// a connection that has since been replaced always yields appNotRunning.
MCPXPCClientError MCPXPCClient::proxyFailure(const Reference& reference) {
  const auto connection = reference->connection.lock();
  std::lock_guard lock(stateLock_);
  if (!state_.connection || state_.connection == connection) {
    return state_.terminalError.value_or(MCPXPCClientError::appNotRunning());
  }
  return MCPXPCClientError::appNotRunning();
}

void MCPXPCClient::removeEventHandler(const std::string& subscriptionIdentifier) {
  EventHandler removed;  // released outside the lock
  std::lock_guard lock(stateLock_);
  if (const auto it = state_.eventHandlers.find(subscriptionIdentifier); it != state_.eventHandlers.end()) {
    removed = std::move(it->second);
    state_.eventHandlers.erase(it);
  }
}

// ---- state ----

void MCPXPCClient::installConnection(std::shared_ptr<ipc::Connection> connection,
                                     std::shared_ptr<MCPXPCClientCallback> callback) {
  // Swapping in a fresh State also clears the terminal error and authorization, so a new connect
  // does not inherit an earlier close's error.
  State old;
  {
    std::lock_guard lock(stateLock_);
    old = std::exchange(state_, State{});
    state_.connection = std::move(connection);
    state_.callback = std::move(callback);
  }
  // Done after the lock is released, because invalidation may run connectionDidEnd, which takes
  // stateLock_ and then ignores the old connection.
  if (old.connection) old.connection->invalidate();
  fail(takeHandlers(old.eventHandlers), MCPXPCClientError::appNotRunning());
}

void MCPXPCClient::storeAuthorization(const MCPXPCClientAuthorization& authorization,
                                      const std::shared_ptr<ipc::Connection>& connection) {
  std::lock_guard lock(stateLock_);
  if (!state_.connection || state_.connection != connection) return;
  state_.authorization = authorization;
  if (authorization.isAuthenticated()) {
    state_.terminalError.reset();
  } else {
    // Approval required stores clientUnpaired as the terminal error, so requests are refused until
    // a later connect stores an authenticated result.
    state_.terminalError = MCPXPCClientError::clientUnpaired();
  }
}

void MCPXPCClient::tearDown(const std::shared_ptr<ipc::Connection>& connection) {
  std::shared_ptr<MCPXPCClientCallback> callback;  // released outside the lock
  {
    std::lock_guard lock(stateLock_);
    if (state_.connection && state_.connection == connection) {
      state_.connection.reset();
      callback = std::move(state_.callback);
      state_.authorization.reset();
    }
  }
  // Invalidated even when another connection has already replaced this one in state_.
  connection->invalidate();
}

std::shared_ptr<ipc::Connection> MCPXPCClient::authorizedConnection() {
  std::lock_guard lock(stateLock_);
  // The terminal error is checked first: after a clientRevoked close, requests throw clientRevoked
  // even while a connection is installed.
  if (state_.terminalError) throw *state_.terminalError;
  if (!state_.connection) throw MCPXPCClientError::appNotRunning();
  if (!state_.authorization || !state_.authorization->isAuthenticated()) throw MCPXPCClientError::clientUnpaired();
  return state_.connection;
}

// ---- the app's callbacks, connection loss and close ----

void MCPXPCClient::handleEvent(const MCPXPCEvent& event) {
  // Events that fail validation are dropped silently.
  try {
    MCPXPCCodec::validate(event);
  } catch (const std::exception&) {
    return;
  }
  EventHandler handler;
  {
    std::lock_guard lock(stateLock_);
    const auto it = state_.eventHandlers.find(event.subscriptionIdentifier());
    if (it == state_.eventHandlers.end()) return;
    // Copied, not moved, so the handler stays registered; it runs outside the lock and may itself
    // call removeEventHandler.
    handler = it->second;
  }
  if (handler) handler(event.payloadJSON());
}

// A close keeps the connection installed. It clears the authorization and the handlers, and sets
// the terminal error so later requests fail with it; closeHandler_ then runs outside the lock.
void MCPXPCClient::handleClose(const MCPXPCClose& close) {
  try {
    MCPXPCCodec::validate(close);
  } catch (const std::exception&) {
    return;
  }
  const auto error = terminalErrorFor(close.reason());
  Handlers handlers;
  {
    std::lock_guard lock(stateLock_);
    state_.authorization.reset();
    state_.terminalError = error;
    handlers = takeHandlers(state_.eventHandlers);
  }
  fail(handlers, error);
  if (closeHandler_) closeHandler_(close.reason());
}

void MCPXPCClient::connectionDidEnd(const std::shared_ptr<ipc::Connection>& connection) {
  Handlers handlers;
  MCPXPCClientError error = MCPXPCClientError::appNotRunning();
  std::shared_ptr<MCPXPCClientCallback> callback;  // released outside the lock
  {
    std::lock_guard lock(stateLock_);
    // An end reported by a connection that has been replaced is ignored.
    if (!state_.connection || state_.connection != connection) return;
    state_.connection.reset();
    callback = std::move(state_.callback);
    state_.authorization.reset();
    // An earlier close's error is kept, so mcpDisabled stays the error after the connection then
    // ends.
    if (!state_.terminalError) state_.terminalError = MCPXPCClientError::appNotRunning();
    error = *state_.terminalError;
    handlers = takeHandlers(state_.eventHandlers);
  }
  fail(handlers, error);
}

// Sets appNotRunning as the terminal error even when no connection is installed, and tells the app
// of a normal close before invalidating the connection.
void MCPXPCClient::disconnect() {
  std::shared_ptr<ipc::Connection> connection;
  std::shared_ptr<MCPXPCClientCallback> callback;
  Handlers handlers;
  {
    std::lock_guard lock(stateLock_);
    connection = std::move(state_.connection);
    state_.connection.reset();
    callback = std::move(state_.callback);
    state_.authorization.reset();
    state_.terminalError = MCPXPCClientError::appNotRunning();
    handlers = takeHandlers(state_.eventHandlers);
  }
  fail(handlers, MCPXPCClientError::appNotRunning());
  if (!connection) return;
  if (const auto app = remoteService(connection, [](const ipc::ConnectionError&) {})) {
    app->call<&MCPXPCAppService::close>(
        std::make_shared<const MCPXPCClose>(MCPXPCCodec::kSchemaVersion, MCPXPCCloseReason::normal, std::nullopt));
  }
  connection->invalidate();
}

}  // namespace orvane
