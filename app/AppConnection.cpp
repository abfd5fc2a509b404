#include "app/AppConnection.h"

#include <string_view>

#include "app/StandInApp.h"
#include "core/MCPErrorCode.h"
#include "core/MCPResourceURI.h"
#include "core/MCPXPCCodec.h"
#include "core/MCPXPCInterfaces.h"
#include "platform/crypto/RandomBytes.h"
#include "platform/support/Executor.h"
#include "platform/support/Uuid.h"

namespace orvane::app {
namespace {

// Written by the faults that break what the helper accepts.
constexpr std::int64_t kUnknownSchemaVersion = MCPXPCCodec::kSchemaVersion + 1;
// Bounds for validIdentifier, counted in bytes, so a multi-byte UTF-8 identifier reaches the limit
// with fewer characters.
constexpr std::size_t kMaximumIdentifierBytes = 128;
// Random bytes at the end of each transcript; these alone make two transcripts with equal
// identifiers differ.
constexpr std::size_t kTranscriptRandomBytes = 32;
// Leads every transcript, so a signature made over it cannot be passed off as a signature for a
// different purpose.
constexpr std::string_view kTranscriptLabel = "orvane-mcp-authentication-v1";

// Wraps the code's raw string in an MCPXPCError; errors are not retryable unless a caller says so.
MCPXPCError errorOf(MCPErrorCode code, std::string message, bool retryable = false) {
  return MCPXPCError(std::string(code.rawValue()), std::move(message), retryable);
}

// Builds a shared pointer to a const object, the form in which every protocol message here is
// handed to a reply.
template <class T, class... A>
std::shared_ptr<const T> make(A&&... arguments) {
  return std::make_shared<const T>(std::forward<A>(arguments)...);
}

// A response that carries only an error and no payload, stamped with the current schema version.
std::shared_ptr<const MCPXPCResponse> failure(const MCPXPCError& error) {
  return make<MCPXPCResponse>(MCPXPCCodec::kSchemaVersion, std::nullopt, error);
}

// The error that the --error-and-payload fault adds to a reply.
MCPXPCError scriptedError() {
  return errorOf(MCPErrorCode::appBusy, "Scripted failure: this reply carries an error and a value.", true);
}

// Accepts 1 to 128 bytes; the empty string is refused, since it is the key deliver() reserves for
// handshake replies.
bool validIdentifier(const std::string& identifier) {
  return !identifier.empty() && identifier.size() <= kMaximumIdentifierBytes;
}

// What requests get once the app has closed the connection with a reason.
MCPXPCError closedError(std::optional<MCPXPCCloseReason> reason) {
  // A missing reason counts as normal, so a plain end and a normal close both map to the retryable
  // APP_NOT_RUNNING.
  switch (reason.value_or(MCPXPCCloseReason::normal)) {
    case MCPXPCCloseReason::mcpDisabled:
      return errorOf(MCPErrorCode::mcpDisabled, "MCP integration is disabled in Orvane.");
    case MCPXPCCloseReason::clientRevoked:
      return errorOf(MCPErrorCode::clientRevoked, "This client was revoked in Orvane.");
    default:
      return errorOf(MCPErrorCode::appNotRunning, "Orvane ended this connection.", true);
  }
}

// Label, connection, challenge and client identifiers, then fresh random
// bytes: a transcript is never the same twice and names what it is for.
Data makeTranscript(const std::string& connectionIdentifier, const std::string& challengeIdentifier,
                    const std::string& clientIdentifier) {
  // Each part is followed by a zero byte, so the boundaries stay unambiguous: connection "ab" with
  // challenge "c" cannot give the same bytes as "a" with "bc".
  Data transcript;
  for (const std::string_view part :
       {kTranscriptLabel, std::string_view(connectionIdentifier), std::string_view(challengeIdentifier),
        std::string_view(clientIdentifier)}) {
    transcript.insert(transcript.end(), part.begin(), part.end());
    transcript.push_back(0);
  }
  // Example: the 28-byte label plus its zero byte takes 29 bytes, a connection identifier "c1"
  // adds 3 more, and so on; the random bytes then fill the 32 bytes that follow the last zero.
  const std::size_t start = transcript.size();
  transcript.resize(start + kTranscriptRandomBytes);
  crypto::fillRandom(std::span(transcript).subspan(start));
  return transcript;
}

// Serializes the JSON in compact form and returns its UTF-8 bytes.
Data bytesOf(const nlohmann::json& value) {
  const std::string text = value.dump();
  return Data(text.begin(), text.end());
}

}  // namespace

std::shared_ptr<AppConnection> AppConnection::serve(const std::shared_ptr<ipc::Connection>& connection,
                                                    std::shared_ptr<StandInApp> app) {
  // The sequence checker is bound to this connection first, so every later ORVANE_DCHECK_ON_STRAND
  // checks against this connection's strand.
  auto self = std::make_shared<AppConnection>(std::move(app), connection);
  self->sequence_.attach(connection);
  connection->setExportedInterface(MCPXPCInterfaces::appService());
  connection->setRemoteObjectInterface(MCPXPCInterfaces::helperCallback());
  connection->setExportedObject(std::make_shared<MCPXPCAppServiceExportedObject>(self));
  // The handler holds only a weak pointer, because the connection owns the handler and the
  // exported object already holds self; a strong capture would keep both alive in a cycle.
  const std::weak_ptr<AppConnection> weak = self;
  connection->setInvalidationHandler([weak] {
    if (const auto strong = weak.lock()) strong->connectionEnded();
  });
  // Events and close notices whose delivery fails need no report: the
  // connection's end is handled by the invalidation handler.
  auto callback = MCPXPCHelperCallbackProxy::from(connection->remoteObjectProxy({}));
  {
    // The callback is published under mutex_ because sendStatusEvent and closeIfClient read it
    // from other threads.
    std::lock_guard lock(self->mutex_);
    self->callback_ = std::move(callback);
  }
  return self;
}

AppConnection::AppConnection(std::shared_ptr<StandInApp> app, std::weak_ptr<ipc::Connection> connection)
    : app_(std::move(app)), connection_(std::move(connection)) {}

// All input checks run before the lock is taken; only the phase test and the switch to Challenged
// are done under it, so two concurrent hellos cannot both move the phase.
void AppConnection::beginAuthentication(Ref<MCPXPCAuthenticationHello> hello, ChallengeReply reply) {
  ORVANE_DCHECK_ON_STRAND(sequence_);
  // A refusal leaves the phase at AwaitingHello, so a later hello that is well formed can still
  // begin the handshake.
  const auto refuse = [&](MCPXPCError error) { reply(nullptr, make<MCPXPCError>(std::move(error))); };
  if (hello->schemaVersion() != MCPXPCCodec::kSchemaVersion) {
    return refuse(errorOf(MCPErrorCode::versionMismatch, "Orvane speaks schema version 1."));
  }
  if (!validIdentifier(hello->connectionIdentifier())) {
    return refuse(errorOf(MCPErrorCode::invalidArgument, "The connection identifier must have 1 to 128 bytes."));
  }
  auto presentation = ClientPresentation::parse(hello->presentationJSON());
  if (auto* reason = std::get_if<std::string>(&presentation)) {
    return refuse(errorOf(MCPErrorCode::invalidArgument, std::move(*reason)));
  }
  auto& client = std::get<ClientPresentation>(presentation);
  // A fresh random identifier per challenge, which the proof must echo back.
  const std::string challengeIdentifier = support::Uuid::random().lowercaseString();
  Data transcript = makeTranscript(hello->connectionIdentifier(), challengeIdentifier, client.clientIdentifier);
  {
    std::lock_guard lock(mutex_);
    if (!std::holds_alternative<AwaitingHello>(phase_)) {
      return refuse(errorOf(MCPErrorCode::invalidArgument, "This connection has already begun its handshake."));
    }
    // The stored transcript is a copy; the malformed fault below clears only the copy that is
    // sent, so the signature check still uses the real bytes.
    phase_ = Challenged{challengeIdentifier, transcript, std::move(client)};
  }

  const auto& faults = app_->faults();
  if (faults.has(faults.malformed, FaultStep::hello)) transcript.clear();
  auto challenge =
      make<MCPXPCAuthenticationChallenge>(MCPXPCCodec::kSchemaVersion, challengeIdentifier, std::move(transcript));
  Ref<MCPXPCError> error;
  if (faults.has(faults.errorAndPayload, FaultStep::hello)) error = make<MCPXPCError>(scriptedError());
  // Handshake replies use the empty key, so deliver() lets only one of them be held at a time.
  deliver(FaultStep::hello, "", [reply, challenge, error] { reply(challenge, error); });
}

void AppConnection::completeAuthentication(Ref<MCPXPCAuthenticationProof> proof, ResultReply reply) {
  ORVANE_DCHECK_ON_STRAND(sequence_);
  // The open challenge is moved out and the phase set to Proving in one locked step, so a second
  // proof, whether concurrent or later, finds no challenge.
  std::optional<Challenged> challenged;
  {
    std::lock_guard lock(mutex_);
    if (auto* open = std::get_if<Challenged>(&phase_)) {
      challenged = std::move(*open);
      phase_ = Proving{};
    }
  }
  // One proof per challenge: a failed proof ends the handshake.
  const auto refuse = [&](MCPXPCError error) {
    {
      std::lock_guard lock(mutex_);
      // A proof sent with no challenge open leaves the phase alone; every other refusal ends the
      // handshake, unless the connection already ended meanwhile.
      if (challenged && std::holds_alternative<Proving>(phase_)) phase_ = Ended{};
    }
    reply(nullptr, make<MCPXPCError>(std::move(error)));
  };
  if (!challenged) return refuse(errorOf(MCPErrorCode::invalidArgument, "No challenge is open on this connection."));
  if (proof->schemaVersion() != MCPXPCCodec::kSchemaVersion) {
    return refuse(errorOf(MCPErrorCode::versionMismatch, "Orvane speaks schema version 1."));
  }
  if (proof->challengeIdentifier() != challenged->challengeIdentifier) {
    return refuse(errorOf(MCPErrorCode::invalidArgument, "The proof names another challenge."));
  }
  // The signature is checked over the stored transcript, not anything the proof carries, with the
  // key from the hello's presentation.
  if (!challenged->presentation.publicKey.isValidSignature(proof->signature(), challenged->transcript)) {
    return refuse(errorOf(MCPErrorCode::invalidArgument, "The signature does not verify with the client's key."));
  }

  const std::string& clientIdentifier = challenged->presentation.clientIdentifier;
  // The outcome is a Failure, an MCPTrustedClient or an MCPPairingRequest; the last case means the
  // client waits for approval in the app.
  const auto outcome = app_->authenticate(challenged->presentation);
  if (const auto* failed = std::get_if<AppModel::Failure>(&outcome)) {
    return refuse(errorOf(failed->code, failed->message));
  }
  // Anything other than a trusted client here is a pairing request, since failures have already
  // returned.
  const bool trusted = std::holds_alternative<MCPTrustedClient>(outcome);
  {
    // The phase moves to Authenticated only when it is still Proving; if the phase is already
    // Ended, a close must not be undone.
    std::lock_guard lock(mutex_);
    // The connection may have ended while the app decided.
    if (std::holds_alternative<Proving>(phase_)) phase_ = Authenticated{clientIdentifier, trusted};
  }

  const auto& faults = app_->faults();
  // With the malformed fault, both JSON bodies are left out while the state still claims trusted
  // or approvalRequired.
  const bool malformed = faults.has(faults.malformed, FaultStep::proof);
  std::optional<Data> clientJSON;
  std::optional<Data> pairingJSON;
  if (const auto* client = std::get_if<MCPTrustedClient>(&outcome)) {
    if (!malformed) {
      clientJSON = bytesOf({{"clientIdentifier", client->clientIdentifier()}, {"displayName", client->displayName()}});
    }
  } else if (const auto* pairing = std::get_if<MCPPairingRequest>(&outcome); pairing && !malformed) {
    pairingJSON = bytesOf({{"requestIdentifier", pairing->requestIdentifier()},
                           {"clientIdentifier", pairing->clientIdentifier()},
                           {"displayName", pairing->displayName()}});
  }
  // The reply state comes from trusted; the JSON bodies may be empty when the malformed fault
  // applies.
  auto result = make<MCPXPCAuthenticationResult>(
      MCPXPCCodec::kSchemaVersion,
      trusted ? MCPXPCAuthenticationState::trusted : MCPXPCAuthenticationState::approvalRequired, std::move(clientJSON),
      std::move(pairingJSON));
  Ref<MCPXPCError> error;
  if (faults.has(faults.errorAndPayload, FaultStep::proof)) error = make<MCPXPCError>(scriptedError());
  deliver(FaultStep::proof, "", [reply, result, error] { reply(result, error); });
}

// Refusal checks run in a fixed order: schema, identifier, a close with a reason, authentication,
// trust, deadline, reuse of the identifier, capacity. An Ended phase without a reason falls
// through to the not-authenticated error.
std::optional<MCPXPCError> AppConnection::refusal(std::int64_t schemaVersion, const std::string& identifier,
                                                  Date deadline, bool subscription) {
  if (schemaVersion != MCPXPCCodec::kSchemaVersion) {
    return errorOf(MCPErrorCode::versionMismatch, "Orvane speaks schema version 1.");
  }
  if (!validIdentifier(identifier)) {
    return errorOf(MCPErrorCode::invalidArgument, "The identifier must have 1 to 128 bytes.");
  }
  std::lock_guard lock(mutex_);
  // After closeIfClient, the recorded reason takes precedence: requests from a revoked client get
  // CLIENT_REVOKED rather than an unpaired error.
  if (const auto* ended = std::get_if<Ended>(&phase_); ended && ended->closedWith) {
    return closedError(ended->closedWith);
  }
  const auto* authenticated = std::get_if<Authenticated>(&phase_);
  if (!authenticated) {
    return errorOf(MCPErrorCode::clientUnpaired, "Authenticate on this connection before sending requests.");
  }
  if (!authenticated->trusted) {
    return errorOf(MCPErrorCode::clientUnpaired, "Approve this client in Orvane before sending requests.");
  }
  // A deadline equal to now is already too late.
  if (deadline <= std::chrono::system_clock::now()) {
    return errorOf(MCPErrorCode::appBusy, "The request's deadline had passed when Orvane received it.", true);
  }
  // Only identifiers that are held or live are compared, so an identifier whose reply has gone out
  // may be used again.
  if (held_.contains(identifier) || subscriptions_.contains(identifier)) {
    return errorOf(MCPErrorCode::invalidArgument, "The identifier is already in use on this connection.");
  }
  // held_ also counts a held handshake reply; the subscription limit applies only when the request
  // is a subscription. Example: with 32 replies held, every new request is refused as retryable
  // APP_BUSY.
  if (held_.size() >= kMaximumHeldReplies || (subscription && subscriptions_.size() >= kMaximumSubscriptions)) {
    return errorOf(MCPErrorCode::appBusy, "Too many requests are waiting on this connection.", true);
  }
  return std::nullopt;
}

void AppConnection::perform(Ref<MCPXPCRequest> request, ResponseReply reply) {
  ORVANE_DCHECK_ON_STRAND(sequence_);
  // A refusal replies at once, bypassing deliver(), so a refused request is never delayed or held.
  if (auto refused = refusal(request->schemaVersion(), request->requestIdentifier(), request->deadline(), false)) {
    return reply(failure(*refused));
  }
  // The held send holds only a weak pointer, so a delayed reply does not keep a dropped connection
  // alive; if the connection has gone, nothing is sent.
  const std::weak_ptr<AppConnection> weak = weak_from_this();
  deliver(FaultStep::perform, request->requestIdentifier(), [weak, request, reply] {
    if (const auto self = weak.lock()) {
      self->answer(request->action(), request->payloadJSON(), request->deadline(), reply);
    }
  });
}

void AppConnection::answer(const std::string& action, const Data& payload, Date deadline,
                           const ResponseReply& reply) {
  // A request held past its deadline is not carried out: its sender has given up.
  if (deadline <= std::chrono::system_clock::now()) {
    // The deadline is checked again because deliver() may have held the request for a delay.
    return reply(failure(errorOf(MCPErrorCode::appBusy, "The request's deadline passed while Orvane held it.", true)));
  }
  std::string clientIdentifier;
  {
    std::lock_guard lock(mutex_);
    // If the phase is no longer Authenticated, nothing is sent at all; the helper learns of the
    // end from the close.
    const auto* authenticated = std::get_if<Authenticated>(&phase_);
    if (!authenticated) return;  // Closed meanwhile: the close said it all.
    clientIdentifier = authenticated->clientIdentifier;
  }
  // The action runs outside the lock; the app's model may take its own locks and time.
  const auto outcome = app_->perform(action, payload, clientIdentifier);
  if (const auto* failed = std::get_if<AppModel::Failure>(&outcome)) {
    return reply(failure(errorOf(failed->code, failed->message)));
  }
  const auto& faults = app_->faults();
  // The payload is serialized before the faults act on it; the malformed fault then removes both
  // payload and error, leaving a response with neither.
  std::optional<Data> payloadJSON = bytesOf(std::get<AppModel::Reply>(outcome).payload);
  std::optional<MCPXPCError> error;
  if (faults.has(faults.errorAndPayload, FaultStep::perform)) error = scriptedError();
  if (faults.has(faults.malformed, FaultStep::perform)) payloadJSON.reset(), error.reset();
  reply(make<MCPXPCResponse>(MCPXPCCodec::kSchemaVersion, std::move(payloadJSON), std::move(error)));
}

void AppConnection::subscribe(Ref<MCPXPCSubscription> subscription, ResponseReply reply) {
  ORVANE_DCHECK_ON_STRAND(sequence_);
  if (auto refused = refusal(subscription->schemaVersion(), subscription->subscriptionIdentifier(),
                             subscription->deadline(), true)) {
    return reply(failure(*refused));
  }
  // Only the status resource can be subscribed; the URI is compared as a raw string.
  if (subscription->resourceURI() != MCPResourceURI(MCPResourceURI::status).rawValue()) {
    return reply(failure(errorOf(MCPErrorCode::invalidArgument, "Only orvane://status supports subscriptions.")));
  }
  const std::weak_ptr<AppConnection> weak = weak_from_this();
  deliver(FaultStep::subscribe, subscription->subscriptionIdentifier(), [weak, subscription, reply] {
    // Runs now or later through deliver(); after a delay the subscription starts only if the
    // connection is still authenticated.
    if (const auto self = weak.lock()) self->startSubscription(subscription->subscriptionIdentifier(), reply);
  });
}

void AppConnection::startSubscription(const std::string& subscriptionIdentifier, const ResponseReply& reply) {
  {
    std::lock_guard lock(mutex_);
    // A connection that ended during the delay gets no reply and no subscription.
    if (!std::holds_alternative<Authenticated>(phase_)) return;  // Closed meanwhile.
    // Live before the reply: a change from now on reaches it.
    subscriptions_.insert(subscriptionIdentifier);
  }
  const auto& faults = app_->faults();
  // The first reply carries the current status; a later change arrives as an event through
  // sendStatusEvent.
  std::optional<Data> payloadJSON = app_->statusPayload();
  std::optional<MCPXPCError> error;
  if (faults.has(faults.errorAndPayload, FaultStep::subscribe)) error = scriptedError();
  if (faults.has(faults.malformed, FaultStep::subscribe)) payloadJSON.reset(), error.reset();
  reply(make<MCPXPCResponse>(MCPXPCCodec::kSchemaVersion, std::move(payloadJSON), std::move(error)));
}

void AppConnection::cancel(Ref<MCPXPCCancellation> cancellation) {
  ORVANE_DCHECK_ON_STRAND(sequence_);
  // A cancellation has no reply of its own; an invalid identifier is dropped without a word.
  const std::string& identifier = cancellation->requestIdentifier();
  if (!validIdentifier(identifier)) return;
  // Names what the cancellation ended, "reply", "subscription" or "nothing", for the app's
  // cancelReceived.
  std::string_view ended = "nothing";
  {
    std::lock_guard lock(mutex_);
    if (const auto it = held_.find(identifier); it != held_.end()) {
      // Its reply is never sent and its action never carried out.
      if (it->second) it->second->cancel();
      // Cancelling the timer makes its handler see an error and return; the erased entry also
      // makes release() drop a handler that had already fired.
      held_.erase(it);
      ended = "reply";
    } else if (subscriptions_.erase(identifier) != 0) {
      ended = "subscription";
    }
  }
  // The app is told after the lock is released, even when nothing matched.
  app_->cancelReceived(identifier, ended);
}

void AppConnection::close(Ref<MCPXPCClose>) {
  ORVANE_DCHECK_ON_STRAND(sequence_);
  {
    std::lock_guard lock(mutex_);
    // Held replies and subscriptions end before invalidation, so no timer can send after the
    // helper closes.
    endLocked();
  }
  // Runs after the lock is released; connectionEnded, reached through the invalidation handler,
  // takes mutex_ itself.
  invalidate();
}

void AppConnection::sendStatusEvent(const Data& payload) {
  // Copies are taken under the lock and the calls made outside it, so slow delivery never blocks
  // the protocol's strand.
  std::shared_ptr<const MCPXPCHelperCallbackProxy> callback;
  std::set<std::string> subscriptions;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
    subscriptions = subscriptions_;
  }
  // No callback once the connection has ended.
  if (!callback) return;
  const auto& faults = app_->faults();
  // With the malformed event fault, each event carries a schema version the helper does not know.
  const std::int64_t version =
      faults.has(faults.malformed, FaultStep::event) ? kUnknownSchemaVersion : MCPXPCCodec::kSchemaVersion;
  // One event per live subscription, each naming its subscription identifier; with no
  // subscriptions, nothing is sent.
  for (const auto& identifier : subscriptions) {
    callback->call<&MCPXPCHelperCallback::receive>(make<MCPXPCEvent>(version, identifier, payload));
  }
}

bool AppConnection::closeIfClient(const std::string& clientIdentifier, MCPXPCCloseReason reason) {
  std::shared_ptr<const MCPXPCHelperCallbackProxy> callback;
  {
    std::lock_guard lock(mutex_);
    const auto* authenticated = std::get_if<Authenticated>(&phase_);
    // Only the client named in the handshake can be closed this way; a connection that is not
    // authenticated is left alone.
    if (!authenticated || authenticated->clientIdentifier != clientIdentifier) return false;
    // endLocked leaves a plain Ended, which the next line replaces with Ended{reason}, so later
    // requests get closedError of that reason.
    endLocked();
    phase_ = Ended{reason};
    callback = callback_;
  }
  if (!callback) return true;
  const auto& faults = app_->faults();
  const std::int64_t version =
      faults.has(faults.malformed, FaultStep::close) ? kUnknownSchemaVersion : MCPXPCCodec::kSchemaVersion;
  const std::weak_ptr<AppConnection> weak = weak_from_this();
  // The connection is invalidated only after the helper replies to closed, so the notice can
  // arrive before the end; the weak pointer stops this if the connection is already gone.
  callback->call<&MCPXPCHelperCallback::closed>(make<MCPXPCClose>(version, reason, std::nullopt), [weak] {
    if (const auto self = weak.lock()) self->invalidate();
  });
  return true;
}

void AppConnection::invalidate() {
  // Does nothing if the connection object no longer exists.
  if (const auto connection = connection_.lock()) connection->invalidate();
}

void AppConnection::deliver(FaultStep step, const std::string& identifier, std::function<void()> send) {
  const auto& faults = app_->faults();
  // With the noReply fault no timer is made, and the reply stays held until it is cancelled or the
  // connection ends.
  const bool never = faults.has(faults.noReply, step);
  // The common path: no fault and no delay, so the reply goes out on the caller's thread before
  // deliver returns.
  if (!never && faults.replyDelay.count() == 0) return send();
  std::shared_ptr<asio::steady_timer> timer;
  // The timer runs on the shared executor, so its handler may run on any pool thread, not on this
  // strand.
  if (!never) timer = std::make_shared<asio::steady_timer>(support::sharedExecutor(), faults.replyDelay);
  const std::weak_ptr<AppConnection> weak = weak_from_this();
  {
    // Every use of a held timer is under the lock (a timer is not safe for
    // concurrent use); its handler runs later, on the pool.
    std::lock_guard lock(mutex_);
    // Ended meanwhile, or a second handshake reply under the same key: dropped.
    if (std::holds_alternative<Ended>(phase_) && !identifier.empty()) return;
    // A key already in held_ means a second handshake reply while one is held, since refusal()
    // rejects identifiers that are in use; the new reply is dropped.
    if (!held_.emplace(identifier, timer).second) return;
    // Without a timer it is held until cancelled or the connection ends.
    if (timer) {
      // The handler holds its own timer pointer, keeping the timer alive, and release() uses it to
      // tell this entry from a later one with the same key.
      timer->async_wait([weak, identifier, timer, send = std::move(send)](const std::error_code& error) {
        // A cancelled timer reports an error, so endLocked and cancel stop its reply here.
        if (error) return;
        if (const auto self = weak.lock()) self->release(identifier, timer, send);
      });
    }
  }
  // Requests and subscriptions have identifiers; handshake replies do not.
  if (!identifier.empty()) app_->replyHeld(identifier);
}

void AppConnection::release(const std::string& identifier, const std::shared_ptr<asio::steady_timer>& timer,
                            const std::function<void()>& send) {
  {
    std::lock_guard lock(mutex_);
    // Example: request "a" is held with timer T1 and cancelled, then a new "a" is held with T2; if
    // T1's handler still runs, the pointers differ and nothing is sent.
    const auto it = held_.find(identifier);
    if (it == held_.end() || it->second != timer) return;  // Cancelled.
    held_.erase(it);
  }
  // The reply is sent outside the lock, since send may re-enter this connection through answer or
  // startSubscription.
  send();
}

// With mutex_ held: nothing waits any more and no subscription lives.
void AppConnection::endLocked() {
  // No-reply entries carry no timer and are simply dropped with the map.
  for (const auto& [identifier, timer] : held_) {
    if (timer) timer->cancel();
  }
  held_.clear();
  subscriptions_.clear();
  // An Ended phase already set keeps its closedWith reason.
  if (!std::holds_alternative<Ended>(phase_)) phase_ = Ended{};
}

void AppConnection::connectionEnded() {
  ORVANE_DCHECK_ON_STRAND(sequence_);
  std::lock_guard lock(mutex_);
  // Runs when the IPC connection is invalidated, for any cause.
  endLocked();
  // Dropping the callback stops sendStatusEvent and closeIfClient from reaching a dead helper.
  callback_.reset();
}

}  // namespace orvane::app
