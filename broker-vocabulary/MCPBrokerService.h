// The broker's protocol: the app registers and unregisters the endpoint of
// its anonymous listener, the helper asks for the current one. The broker
// implements it; its peers call it through MCPBrokerServiceProxy.
#pragma once

#include <functional>
#include <memory>

#include "broker-vocabulary/MCPBrokerXPCError.h"
#include "platform/ipc/ListenerEndpoint.h"
#include "platform/ipc/Method.h"

namespace orvane {

class MCPBrokerService {
 public:
  using Endpoint = std::shared_ptr<const ipc::ListenerEndpoint>;
  using Error = std::shared_ptr<const MCPBrokerXPCError>;
  // No error means success.
  using ErrorReply = std::function<void(Error error)>;
  // The endpoint and no error on success; no endpoint and an error otherwise.
  using EndpointReply = std::function<void(Endpoint endpoint, Error error)>;

  virtual ~MCPBrokerService() = default;

  // The app only.
  virtual void registerAppEndpoint(Endpoint endpoint, ErrorReply reply) = 0;
  // The app only.
  virtual void unregisterAppEndpoint(ErrorReply reply) = 0;
  // The helper only.
  virtual void currentAppEndpoint(EndpointReply reply) = 0;
};

// The protocol on the wire: its name, and each method's selector.
using MCPBrokerServiceProtocol =
    ipc::Protocol<"MCPBrokerService",
                  ipc::Method<"registerAppEndpoint:withReply:", &MCPBrokerService::registerAppEndpoint>,
                  ipc::Method<"unregisterAppEndpoint:", &MCPBrokerService::unregisterAppEndpoint>,
                  ipc::Method<"currentAppEndpoint:", &MCPBrokerService::currentAppEndpoint>>;

}  // namespace orvane
