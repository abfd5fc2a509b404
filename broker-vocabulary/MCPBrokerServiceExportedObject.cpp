/*
 * Dispatches each incoming message by selector to the MCPBrokerService implementation. The
 * implementation's reply callback is wrapped so that the error, and for currentAppEndpoint also
 * the endpoint, become the message's reply values.
 */
#include "broker-vocabulary/MCPBrokerServiceExportedObject.h"

namespace orvane {

void MCPBrokerServiceExportedObject::handle(std::string_view selector, ipc::Values arguments,
                                            ipc::ReplyFunction reply) {
  // Every method of the protocol wants a reply; a message without one is not ours.
  if (!service_ || !reply) return;
  auto errorReply = [reply](MCPBrokerService::Error error) { reply({std::move(error)}); };
  if (selector == MCPBrokerService::kRegisterAppEndpointSelector) {
    // A register message with no argument, or whose first argument is not an endpoint, is dropped
    // without a reply.
    auto endpoint = arguments.empty() ? nullptr : ipc::valueAs<ipc::ListenerEndpoint>(arguments[0]);
    if (!endpoint) return;
    service_->registerAppEndpoint(std::move(endpoint), errorReply);
  } else if (selector == MCPBrokerService::kUnregisterAppEndpointSelector) {
    service_->unregisterAppEndpoint(errorReply);
  } else if (selector == MCPBrokerService::kCurrentAppEndpointSelector) {
    // Reply values go endpoint first, then error, which is the order the proxy reads them in.
    service_->currentAppEndpoint([reply](MCPBrokerService::Endpoint endpoint, MCPBrokerService::Error error) {
      reply({std::move(endpoint), std::move(error)});
    });
  }
}

}  // namespace orvane
