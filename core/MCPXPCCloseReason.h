// Why a connection between the helper and the app is being closed. Carried by
// MCPXPCClose in both directions; the helper reads it by case index only.
#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

enum class MCPXPCCloseReason : std::uint8_t {
  normal = 0,          // an ordinary end; also what the helper sends when it disconnects
  mcpDisabled = 1,     // the user turned the MCP integration off
  clientRevoked = 2,   // the user revoked this client
  appTerminating = 3,  // the app is quitting
  protocolError = 4,   // the app saw a message it could not accept
  superseded = 5,      // a newer connection of the same client took over
};

inline constexpr int kMCPXPCCloseReasonCaseCount = 6;

// The case at a wire index, or none when the index names no case.
constexpr std::optional<MCPXPCCloseReason> closeReasonFromIndex(std::int64_t index) {
  if (index < 0 || index >= kMCPXPCCloseReasonCaseCount) return std::nullopt;
  return static_cast<MCPXPCCloseReason>(index);
}

}  // namespace orvane
