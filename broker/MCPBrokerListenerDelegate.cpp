/*
 * Accepts a connection only when the peer validator names a role. It then builds a connection
 * object with a fresh random identifier, exports it, hooks loss handlers that reach it through
 * weak pointers, and activates the connection.
 */
#include "broker/MCPBrokerListenerDelegate.h"

#include "broker-vocabulary/MCPBrokerInterfaces.h"
#include "broker-vocabulary/MCPBrokerServiceExportedObject.h"
#include "broker/MCPBrokerConnection.h"
#include "platform/support/Uuid.h"

namespace orvane {

bool MCPBrokerListenerDelegate::shouldAcceptNewConnection(ipc::Listener&,
                                                          const std::shared_ptr<ipc::Connection>& connection) {
  // An empty validator refuses every peer, just as a validator that returns no role does.
  const auto role = peerValidator_ ? peerValidator_(*connection) : std::nullopt;
  if (!role) return false;

  auto connectionObject = std::make_shared<MCPBrokerConnection>(support::Uuid::random(), *role, registry_);
  connection->setExportedInterface(MCPBrokerInterfaces::service());
  connection->setExportedObject(std::make_shared<MCPBrokerServiceExportedObject>(connectionObject));
  // The connection owns the object through its exported object; the handlers
  // only look at it.
  const std::weak_ptr<MCPBrokerConnection> invalidated = connectionObject;
  const std::weak_ptr<MCPBrokerConnection> interrupted = connectionObject;
  connection->setInvalidationHandler([invalidated] { connectionLossHandler(invalidated); });
  connection->setInterruptionHandler([interrupted] { connectionLossHandler(interrupted); });
  // Activation comes only after the interface, the object and both handlers are set.
  connection->activate();
  return true;
}

void MCPBrokerListenerDelegate::connectionLossHandler(const std::weak_ptr<MCPBrokerConnection>& connectionObject) {
  // Once the exported object has been released, lock() yields null and the loss is ignored.
  if (const auto object = connectionObject.lock()) object->connectionInvalidated();
}

}  // namespace orvane
