// Serves an MCPBrokerService implementation on a connection: each incoming
// invocation (already checked against MCPBrokerInterfaces::service()) becomes
// a call of the implementation and its reply the message's reply. Set as the
// exported object by the broker (and by test stand-ins).
#pragma once

#include "broker-vocabulary/MCPBrokerService.h"
#include "platform/ipc/Method.h"

namespace orvane {

using MCPBrokerServiceExportedObject = ipc::ExportedService<MCPBrokerServiceProtocol>;

}  // namespace orvane
