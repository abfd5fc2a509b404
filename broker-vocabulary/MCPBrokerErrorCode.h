// The broker's error codes as they travel on the wire. Written by the broker,
// read by the helper's broker client and the app.
#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

enum class MCPBrokerErrorCode : std::int64_t {
  appNotRunning = 1,         // no app endpoint is registered
  unauthorized = 2,          // the caller may not do this
  registrationConflict = 3,  // another app connection holds the registration
  internalError = 4,         // any other failure inside the broker
};

// The code with this raw value; none for anything outside 1...4.
constexpr std::optional<MCPBrokerErrorCode> brokerErrorCode(std::int64_t rawValue) {
  if (rawValue < 1 || rawValue > 4) return std::nullopt;
  return static_cast<MCPBrokerErrorCode>(rawValue);
}

constexpr std::int64_t rawValue(MCPBrokerErrorCode code) { return static_cast<std::int64_t>(code); }

}  // namespace orvane
