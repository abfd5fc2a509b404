/*
 * Keeps at most one registration, the app's endpoint paired with the connection that stored it,
 * under one mutex. Register, unregister and loss each check ownership by connection identifier.
 * Values taken out of the slot move into locals declared before the guard, so they are destroyed
 * after unlocking.
 */
#include "broker/MCPBrokerRegistry.h"

#include <utility>

#include "broker/MCPBrokerRegistryError.h"

namespace orvane {

void MCPBrokerRegistry::registerEndpoint(Endpoint endpoint, const support::Uuid& connectionIdentifier,
                                         MCPBrokerPeerRole requesterRole) {
  if (requesterRole == MCPBrokerPeerRole::helper) throw MCPBrokerRegistryError::unauthorized();
  Endpoint replaced;  // released after unlocking
  std::lock_guard lock(lock_);
  // For example, if connection A owns the slot, a register from A replaces its endpoint, while a
  // register from B throws registrationConflict and leaves A's endpoint in place.
  if (registration_ && registration_->connectionIdentifier != connectionIdentifier) {
    throw MCPBrokerRegistryError::registrationConflict();
  }
  if (registration_) replaced = std::move(registration_->endpoint);
  registration_ = Registration{std::move(endpoint), connectionIdentifier};
}

void MCPBrokerRegistry::unregister(const support::Uuid& connectionIdentifier, MCPBrokerPeerRole requesterRole) {
  if (requesterRole == MCPBrokerPeerRole::helper) throw MCPBrokerRegistryError::unauthorized();
  std::optional<Registration> removed;
  std::lock_guard lock(lock_);
  if (!registration_ || registration_->connectionIdentifier != connectionIdentifier) {
    throw MCPBrokerRegistryError::unauthorized();
  }
  removed = std::exchange(registration_, std::nullopt);
}

MCPBrokerRegistry::Endpoint MCPBrokerRegistry::currentEndpoint(MCPBrokerPeerRole requesterRole) const {
  if (requesterRole == MCPBrokerPeerRole::app) throw MCPBrokerRegistryError::unauthorized();
  std::lock_guard lock(lock_);
  if (!registration_) throw MCPBrokerRegistryError::appNotRunning();
  // Returns a copy of the shared pointer, so the caller's endpoint stays valid even if the slot is
  // emptied afterwards.
  return registration_->endpoint;
}

void MCPBrokerRegistry::connectionInvalidated(const support::Uuid& connectionIdentifier) {
  std::optional<Registration> removed;
  std::lock_guard lock(lock_);
  if (registration_ && registration_->connectionIdentifier == connectionIdentifier) {
    removed = std::exchange(registration_, std::nullopt);
  }
}

}  // namespace orvane
