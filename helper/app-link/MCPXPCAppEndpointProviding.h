// What the helper's link to the app needs from whoever finds the app: the
// endpoint of the app's anonymous listener. Implemented by
// MCPBrokerEndpointProvider; held by the XPC client and the runtime's probe.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

#include "platform/ipc/ListenerEndpoint.h"

namespace orvane {

class MCPXPCAppEndpointProviding {
 public:
  virtual ~MCPXPCAppEndpointProviding() = default;

  // The endpoint of the running app's listener. Throws MCPXPCClientError.
  virtual asio::awaitable<std::shared_ptr<const ipc::ListenerEndpoint>> currentEndpoint() = 0;
};

}  // namespace orvane
