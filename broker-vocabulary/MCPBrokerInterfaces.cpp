/*
 * Returns the interface that MCPBrokerServiceProtocol builds from the broker's three methods.
 */
#include "broker-vocabulary/MCPBrokerInterfaces.h"

#include "broker-vocabulary/MCPBrokerService.h"

namespace orvane::MCPBrokerInterfaces {

std::shared_ptr<const ipc::Interface> service() { return MCPBrokerServiceProtocol::interface(); }

}  // namespace orvane::MCPBrokerInterfaces
