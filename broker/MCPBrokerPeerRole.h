// The role of a peer connected to the broker, decided once by the peer
// validator when the connection is accepted.
#pragma once

namespace orvane {

enum class MCPBrokerPeerRole {
  app,     // the app's main executable: may register and unregister
  helper,  // the MCP helper's executable: may only ask for the current endpoint
};

}  // namespace orvane
