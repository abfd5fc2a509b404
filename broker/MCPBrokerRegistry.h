// The broker's single slot for the app's listener endpoint and the connection
// that registered it. Shared by every connection object; the only mutable
// state of the broker.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "broker/MCPBrokerPeerRole.h"
#include "platform/ipc/ListenerEndpoint.h"
#include "platform/support/Uuid.h"

namespace orvane {

// Every operation that takes a role checks it before locking. All of them may
// be called from any thread; the lock makes each check-and-store one step.
class MCPBrokerRegistry {
 public:
  using Endpoint = std::shared_ptr<const ipc::ListenerEndpoint>;

  MCPBrokerRegistry() = default;
  MCPBrokerRegistry(const MCPBrokerRegistry&) = delete;
  MCPBrokerRegistry& operator=(const MCPBrokerRegistry&) = delete;

  // Fills the slot, or replaces the caller's own registration. Throws
  // MCPBrokerRegistryError: unauthorized for a helper, registrationConflict
  // when another connection owns the slot.
  void registerEndpoint(Endpoint endpoint, const support::Uuid& connectionIdentifier,
                        MCPBrokerPeerRole requesterRole);
  // Empties the slot the caller owns. Throws unauthorized for a helper, and
  // for an app connection that does not own the slot (empty slot included).
  void unregister(const support::Uuid& connectionIdentifier, MCPBrokerPeerRole requesterRole);
  // The registered endpoint. Throws unauthorized for the app, appNotRunning
  // when the slot is empty.
  Endpoint currentEndpoint(MCPBrokerPeerRole requesterRole) const;
  // Empties the slot if that connection owns it; otherwise changes nothing.
  void connectionInvalidated(const support::Uuid& connectionIdentifier);

 private:
  struct Registration {
    Endpoint endpoint;
    support::Uuid connectionIdentifier;
  };

  mutable std::mutex lock_;  // guards registration_
  std::optional<Registration> registration_;
};

}  // namespace orvane
