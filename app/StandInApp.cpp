/*
 * Holds the state that all client connections share, all of it under one mutex_: the model, the
 * trusted-client store, pending pairing requests and weak pointers to admitted connections. Event
 * lines for standard output are built under the lock but emitted after it is released. Status
 * broadcasts go through a strand so they keep the order of the changes. Methods that act on
 * connections take a snapshot with liveConnections() and call into them without holding mutex_.
 */
#include "app/StandInApp.h"

#include <algorithm>
#include <asio/post.hpp>

#include "app/AppConnection.h"
#include "app/Diagnostics.h"
#include "platform/support/Executor.h"
#include "platform/support/Uuid.h"

namespace orvane::app {

class StandInApp::Delegate final : public ipc::ListenerDelegate {
 public:
  explicit Delegate(std::weak_ptr<StandInApp> app) : app_(std::move(app)) {}

  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    const auto app = app_.lock();
    if (!app) return false;
    // Admitted before it is activated: by the time its handshake can end, a
    // close or a status change already reaches it.
    if (!app->admit(AppConnection::serve(connection, app))) return false;
    connection->activate();
    return true;
  }

 private:
  const std::weak_ptr<StandInApp> app_;
};

StandInApp::StandInApp(TrustedClientStore store, Options options, std::shared_ptr<EventOutput> output)
    : options_(std::move(options)),
      output_(std::move(output)),
      broadcasts_(asio::make_strand(support::sharedExecutor())),
      store_(std::move(store)) {}

std::shared_ptr<ipc::ListenerDelegate> StandInApp::listenerDelegate() {
  return std::make_shared<Delegate>(weak_from_this());
}

bool StandInApp::admit(const std::shared_ptr<AppConnection>& connection) {
  std::lock_guard lock(mutex_);
  // Expired entries are pruned first, so only live connections count toward kMaximumConnections.
  std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
  if (connections_.size() >= kMaximumConnections) return false;
  connections_.push_back(connection);
  return true;
}

std::vector<std::shared_ptr<AppConnection>> StandInApp::liveConnections() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<AppConnection>> live;
  for (const auto& weak : connections_) {
    if (auto connection = weak.lock()) live.push_back(std::move(connection));
  }
  return live;
}

StandInApp::Authentication StandInApp::authenticate(const ClientPresentation& presentation) {
  std::optional<nlohmann::json> event;
  Authentication outcome = [&] {
    std::lock_guard lock(mutex_);
    return authenticateLocked(presentation, event);
  }();
  // Emitted outside mutex_, so the output's own lock is never taken while mutex_ is held.
  if (event) output_->emit(*event);
  return outcome;
}

StandInApp::Authentication StandInApp::authenticateLocked(const ClientPresentation& presentation,
                                                          std::optional<nlohmann::json>& event) {
  const std::string& identifier = presentation.clientIdentifier;
  const auto& key = presentation.publicKey.x963Representation();
  // The key is compared as X9.63 bytes, the same bytes that trust() stores.
  const Data publicKey(key.begin(), key.end());
  const TrustedClientRecord* trusted = store_.find(identifier);
  // The identifier alone proves nothing: only the key approved with it does.
  if (trusted && trusted->publicKey == publicKey) return MCPTrustedClient(identifier, trusted->displayName);

  // With trustNewClients, any proven key is saved at once, replacing a record under the same
  // identifier, and any pending request for it is dropped.
  if (options_.trustNewClients) {
    try {
      store_.trust(identifier, {presentation.displayName, publicKey});
    } catch (const TrustedClientStoreError& error) {
      reportLine(error.what());
      return AppModel::Failure{MCPErrorCode::internalError, "Orvane could not save the trusted client."};
    }
    pending_.erase(identifier);
    event = nlohmann::json{{"event", "clientTrusted"}, {"clientIdentifier", identifier}};
    return MCPTrustedClient(identifier, presentation.displayName);
  }

  auto it = pending_.find(identifier);
  // A client that asks again with the same key and name keeps its request.
  if (it == pending_.end() || it->second.publicKey != publicKey ||
      it->second.displayName != presentation.displayName) {
    // Only a new identifier can evict; a changed key or name replaces its own entry. With 32
    // pending and a 33rd identifier, the entry with the smallest order is erased, leaving 32 after
    // the insert.
    if (it == pending_.end() && pending_.size() >= kMaximumPendingPairings) {
      pending_.erase(std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
        return a.second.order < b.second.order;
      }));
    }
    // A replaced request gets a new request identifier and a new order, so it counts as the
    // newest.
    pending_[identifier] = {support::Uuid::random().lowercaseString(), presentation.displayName, publicKey,
                            pendingOrder_++};
    it = pending_.find(identifier);
    event = nlohmann::json{
        {"event", "pairingRequested"}, {"clientIdentifier", identifier}, {"displayName", presentation.displayName}};
  }
  // An unchanged repeat returns its existing request identifier and emits no event.
  return MCPPairingRequest(it->second.requestIdentifier, identifier, presentation.displayName);
}

AppModel::Outcome StandInApp::perform(const std::string& action, const Data& payloadJSON,
                                      const std::string& clientIdentifier) {
  std::lock_guard lock(mutex_);
  auto outcome = model_.handle(action, payloadJSON, clientIdentifier);
  if (const auto* reply = std::get_if<AppModel::Reply>(&outcome); reply && reply->statusChanged) {
    // Posted under the lock, so the events leave in the order of the changes;
    // they are sent outside it.
    std::vector<std::weak_ptr<AppConnection>> connections = connections_;
    // The status document is taken at this point, so each posted event carries the state right
    // after its own change.
    asio::post(broadcasts_, [self = shared_from_this(), status = model_.statusDocument(),
                             connections = std::move(connections)] {
      self->output_->emit({{"event", "statusChanged"}, {"status", status}});
      const std::string text = status.dump();
      const Data payload(text.begin(), text.end());
      for (const auto& weak : connections) {
        if (const auto connection = weak.lock()) connection->sendStatusEvent(payload);
      }
    });
  }
  return outcome;
}

Data StandInApp::statusPayload() {
  std::lock_guard lock(mutex_);
  const std::string text = model_.statusDocument().dump();
  return Data(text.begin(), text.end());
}

void StandInApp::approve(const std::string& clientIdentifier) {
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(clientIdentifier);
    if (it == pending_.end()) {
      reportLine("no pairing request of client " + clientIdentifier);
      return;
    }
    try {
      // The record is saved before the request is erased, so a failed save leaves the request
      // pending for another approve.
      store_.trust(clientIdentifier, {it->second.displayName, it->second.publicKey});
    } catch (const TrustedClientStoreError& error) {
      reportLine(error.what());
      return;
    }
    pending_.erase(it);
  }
  output_->emit({{"event", "clientTrusted"}, {"clientIdentifier", clientIdentifier}});
}

void StandInApp::close(const std::string& clientIdentifier, MCPXPCCloseReason reason) {
  // Only a revocation forgets the client: its pending request and its stored trust both go. Other
  // reasons only close connections.
  if (reason == MCPXPCCloseReason::clientRevoked) {
    std::lock_guard lock(mutex_);
    pending_.erase(clientIdentifier);
    try {
      store_.revoke(clientIdentifier);
    } catch (const TrustedClientStoreError& error) {
      reportLine(error.what());
    }
  }
  // liveConnections() takes mutex_ again, which is why the lock above ends with its block;
  // std::mutex is not recursive.
  bool closedAny = false;
  // Every live connection is asked, so all connections of one client close, and the note is
  // written only when none matched.
  for (const auto& connection : liveConnections()) closedAny |= connection->closeIfClient(clientIdentifier, reason);
  if (!closedAny) reportLine("no connection of client " + clientIdentifier);
}

void StandInApp::endConnections() {
  for (const auto& connection : liveConnections()) connection->invalidate();
}

void StandInApp::replyHeld(const std::string& identifier) {
  output_->emit({{"event", "replyHeld"}, {"identifier", identifier}});
}

void StandInApp::cancelReceived(const std::string& identifier, std::string_view ended) {
  output_->emit({{"event", "cancelReceived"}, {"identifier", identifier}, {"ended", ended}});
}

}  // namespace orvane::app
