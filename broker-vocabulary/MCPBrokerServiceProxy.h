// MCPBrokerService over a connection's remote proxy: each call becomes one
// message, each reply a call of the given reply block. Used by the broker's
// peers (the helper's broker client, the app):
//   MCPBrokerServiceProxy::from(connection->remoteObjectProxy(onError))
//       ->call<&MCPBrokerService::currentAppEndpoint>(reply);
#pragma once

#include "broker-vocabulary/MCPBrokerService.h"
#include "platform/ipc/Method.h"

namespace orvane {

using MCPBrokerServiceProxy = ipc::ServiceProxy<MCPBrokerServiceProtocol>;

}  // namespace orvane
