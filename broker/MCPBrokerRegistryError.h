// The registry's refusals. Thrown by MCPBrokerRegistry; mapped to wire codes
// by brokerXPCError() before they leave the broker.
#pragma once

#include <exception>

namespace orvane {

class MCPBrokerRegistryError : public std::exception {
 public:
  enum class Case {
    appNotRunning,         // the slot is empty
    unauthorized,          // the role may not do this, or the caller does not own the slot
    registrationConflict,  // another connection owns the slot
  };

  explicit MCPBrokerRegistryError(Case kind) : kind_(kind) {}

  static MCPBrokerRegistryError appNotRunning() { return MCPBrokerRegistryError(Case::appNotRunning); }
  static MCPBrokerRegistryError unauthorized() { return MCPBrokerRegistryError(Case::unauthorized); }
  static MCPBrokerRegistryError registrationConflict() {
    return MCPBrokerRegistryError(Case::registrationConflict);
  }

  Case kind() const { return kind_; }
  const char* what() const noexcept override;

  friend bool operator==(const MCPBrokerRegistryError& a, const MCPBrokerRegistryError& b) {
    return a.kind_ == b.kind_;
  }

 private:
  Case kind_;
};

}  // namespace orvane
