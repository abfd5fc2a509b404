// The registry's refusals. Thrown by MCPBrokerRegistry; mapped to wire codes
// by brokerXPCError() before they leave the broker.
#pragma once

#include "platform/support/CaseError.h"

namespace orvane {

enum class MCPBrokerRegistryErrorCase {
  appNotRunning,         // the slot is empty
  unauthorized,          // the role may not do this, or the caller does not own the slot
  registrationConflict,  // another connection owns the slot
};

// what() is the case's name; equal when the case is the same.
class MCPBrokerRegistryError : public support::CaseError<MCPBrokerRegistryError, MCPBrokerRegistryErrorCase> {
 public:
  static MCPBrokerRegistryError appNotRunning() { return {Case::appNotRunning, "appNotRunning"}; }
  static MCPBrokerRegistryError unauthorized() { return {Case::unauthorized, "unauthorized"}; }
  static MCPBrokerRegistryError registrationConflict() {
    return {Case::registrationConflict, "registrationConflict"};
  }

 private:
  using CaseError::CaseError;
};

}  // namespace orvane
