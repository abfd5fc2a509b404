// The outcome state in the app's authentication result. Read by the XPC
// client's handshake: case 0 is trusted, every other value approval required.
#pragma once

#include <cstdint>

namespace orvane {

enum class MCPXPCAuthenticationState : std::int64_t {
  trusted = 0,
  approvalRequired = 1,
};

// The state for a raw value on the wire: 0 is trusted, any other value
// means approval required.
constexpr MCPXPCAuthenticationState authenticationStateFromRawValue(std::int64_t rawValue) {
  return rawValue == 0 ? MCPXPCAuthenticationState::trusted
                       : MCPXPCAuthenticationState::approvalRequired;
}

}  // namespace orvane
