// Serves MCPBrokerService on one accepted connection: forwards each call to
// the registry with this connection's own identifier and role, and answers
// exactly once before returning. Made by MCPBrokerListenerDelegate.
#pragma once

#include <memory>

#include "broker-vocabulary/MCPBrokerService.h"
#include "broker/MCPBrokerPeerRole.h"
#include "broker/MCPBrokerRegistry.h"
#include "platform/support/Uuid.h"

namespace orvane {

// Immutable; the registry does the locking.
class MCPBrokerConnection final : public MCPBrokerService {
 public:
  MCPBrokerConnection(support::Uuid connectionIdentifier, MCPBrokerPeerRole role,
                      std::shared_ptr<MCPBrokerRegistry> registry)
      : connectionIdentifier_(connectionIdentifier), role_(role), registry_(std::move(registry)) {}

  void registerAppEndpoint(Endpoint endpoint, ErrorReply reply) override;
  void unregisterAppEndpoint(ErrorReply reply) override;
  void currentAppEndpoint(EndpointReply reply) override;

  // The connection is gone: drops its registration, if it holds one.
  void connectionInvalidated();

  const support::Uuid& connectionIdentifier() const { return connectionIdentifier_; }
  MCPBrokerPeerRole role() const { return role_; }

 private:
  const support::Uuid connectionIdentifier_;
  const MCPBrokerPeerRole role_;
  const std::shared_ptr<MCPBrokerRegistry> registry_;
};

}  // namespace orvane
