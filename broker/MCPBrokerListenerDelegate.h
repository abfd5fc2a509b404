// Accepts or refuses every connection to the broker's service listener: asks
// the peer validator for the peer's role and, for a known peer, serves a
// fresh MCPBrokerConnection on it. Installed by the broker's entry; called by
// the listener for several peers at once, since each check reads the peer's
// executable.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "broker/MCPBrokerPeerRole.h"
#include "broker/MCPBrokerRegistry.h"
#include "platform/ipc/Listener.h"

namespace orvane {

class MCPBrokerConnection;

// Immutable once created.
class MCPBrokerListenerDelegate final : public ipc::ListenerDelegate {
 public:
  // May be called from any thread; none refuses the connection.
  using PeerValidator = std::function<std::optional<MCPBrokerPeerRole>(const ipc::Connection&)>;

  MCPBrokerListenerDelegate(std::shared_ptr<MCPBrokerRegistry> registry, PeerValidator peerValidator)
      : registry_(std::move(registry)), peerValidator_(std::move(peerValidator)) {}

  bool shouldAcceptNewConnection(ipc::Listener& listener,
                                 const std::shared_ptr<ipc::Connection>& connection) override;
  bool acceptsConcurrently() const override { return true; }

  // The body of an accepted connection's invalidation and interruption
  // handlers: tells the registry, if the connection object still exists.
  static void connectionLossHandler(const std::weak_ptr<MCPBrokerConnection>& connectionObject);

 private:
  const std::shared_ptr<MCPBrokerRegistry> registry_;
  const PeerValidator peerValidator_;
};

}  // namespace orvane
