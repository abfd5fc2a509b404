/*
 * Rethrows the captured exception to learn its type, maps each registry case to the matching wire
 * code, and wraps that code in a new error object.
 */
#include "broker/MCPBrokerXPCErrorMapping.h"

#include "broker/MCPBrokerRegistryError.h"

namespace orvane {

namespace {

MCPBrokerErrorCode wireCode(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const MCPBrokerRegistryError& registryError) {
    switch (registryError.kind()) {
      case MCPBrokerRegistryError::Case::appNotRunning:
        return MCPBrokerErrorCode::appNotRunning;
      case MCPBrokerRegistryError::Case::unauthorized:
        return MCPBrokerErrorCode::unauthorized;
      case MCPBrokerRegistryError::Case::registrationConflict:
        return MCPBrokerErrorCode::registrationConflict;
    }
  } catch (...) {
  }
  // A null pointer, any other exception, or a case the switch does not return for falls through to
  // internalError.
  return MCPBrokerErrorCode::internalError;
}

}  // namespace

std::shared_ptr<const MCPBrokerXPCError> brokerXPCError(std::exception_ptr error) {
  return std::make_shared<const MCPBrokerXPCError>(wireCode(std::move(error)));
}

}  // namespace orvane
