#include "broker-vocabulary/MCPBrokerInterfaces.h"

#include <string>

#include "broker-vocabulary/MCPBrokerService.h"
#include "broker-vocabulary/MCPBrokerXPCError.h"
#include "platform/ipc/ListenerEndpoint.h"

namespace orvane::MCPBrokerInterfaces {

std::shared_ptr<const ipc::Interface> service() {
  using ipc::ListenerEndpoint;
  using ipc::ValueClasses;
  const auto error = ValueClasses::optionalOf<MCPBrokerXPCError>();
  auto interface = std::make_shared<ipc::Interface>(std::string(MCPBrokerService::kProtocolName));
  interface->addMethod(std::string(MCPBrokerService::kRegisterAppEndpointSelector),
                       {ValueClasses::of<ListenerEndpoint>()}, {error});
  interface->addMethod(std::string(MCPBrokerService::kUnregisterAppEndpointSelector), {}, {error});
  interface->addMethod(std::string(MCPBrokerService::kCurrentAppEndpointSelector), {},
                       {ValueClasses::optionalOf<ListenerEndpoint>(), error});
  return interface;
}

}  // namespace orvane::MCPBrokerInterfaces
