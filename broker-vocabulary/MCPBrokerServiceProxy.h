// MCPBrokerService over a connection's remote proxy: each call becomes one
// message, each reply a call of the given reply. Used by the broker's peers
// (the helper's broker client, the app).
#pragma once

#include <memory>

#include "broker-vocabulary/MCPBrokerService.h"
#include "platform/ipc/RemoteProxy.h"

namespace orvane {

class MCPBrokerServiceProxy final : public MCPBrokerService {
 public:
  // The typed proxy, or null when the proxy's connection does not have
  // MCPBrokerService as its remote interface. Failures of every message
  // reach the error handler the proxy was obtained with; the reply is then
  // never called.
  static std::shared_ptr<MCPBrokerServiceProxy> from(ipc::RemoteProxy proxy);

  explicit MCPBrokerServiceProxy(ipc::RemoteProxy proxy) : proxy_(std::move(proxy)) {}

  void registerAppEndpoint(Endpoint endpoint, ErrorReply reply) override;
  void unregisterAppEndpoint(ErrorReply reply) override;
  void currentAppEndpoint(EndpointReply reply) override;

 private:
  ipc::RemoteProxy proxy_;
};

}  // namespace orvane
