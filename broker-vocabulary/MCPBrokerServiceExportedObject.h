// Serves an MCPBrokerService implementation on a connection: turns each
// incoming invocation (already checked against MCPBrokerInterfaces::service())
// into a call of the implementation and its reply into the message's reply.
// Set as the exported object by the broker (and by test stand-ins).
#pragma once

#include <memory>

#include "broker-vocabulary/MCPBrokerService.h"
#include "platform/ipc/ExportedObject.h"

namespace orvane {

class MCPBrokerServiceExportedObject final : public ipc::ExportedObject {
 public:
  explicit MCPBrokerServiceExportedObject(std::shared_ptr<MCPBrokerService> service)
      : service_(std::move(service)) {}

  void handle(std::string_view selector, ipc::Values arguments, ipc::ReplyFunction reply) override;

 private:
  const std::shared_ptr<MCPBrokerService> service_;
};

}  // namespace orvane
