/*
 * Serves each broker call by passing this connection's identifier and role to the shared registry,
 * turning anything thrown into a wire error, and calling the reply block once with either an empty
 * or a filled error.
 */
#include "broker/MCPBrokerConnection.h"

#include "broker/MCPBrokerXPCErrorMapping.h"

namespace orvane {

void MCPBrokerConnection::registerAppEndpoint(Endpoint endpoint, ErrorReply reply) {
  Error error;
  try {
    registry_->registerEndpoint(std::move(endpoint), connectionIdentifier_, role_);
  } catch (...) {
    error = brokerXPCError(std::current_exception());
  }
  reply(std::move(error));
}

void MCPBrokerConnection::unregisterAppEndpoint(ErrorReply reply) {
  Error error;
  try {
    registry_->unregister(connectionIdentifier_, role_);
  } catch (...) {
    error = brokerXPCError(std::current_exception());
  }
  reply(std::move(error));
}

void MCPBrokerConnection::currentAppEndpoint(EndpointReply reply) {
  Endpoint endpoint;
  Error error;
  try {
    // On failure the endpoint stays empty, and the reply carries only the error.
    endpoint = registry_->currentEndpoint(role_);
  } catch (...) {
    error = brokerXPCError(std::current_exception());
  }
  reply(std::move(endpoint), std::move(error));
}

void MCPBrokerConnection::connectionInvalidated() { registry_->connectionInvalidated(connectionIdentifier_); }

}  // namespace orvane
