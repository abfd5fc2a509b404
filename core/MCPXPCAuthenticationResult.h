// The app's reply to the proof: trusted with the trusted-client JSON, or
// approval required with the pairing-request JSON.
#pragma once

#include <cstdint>
#include <optional>

#include "core/FoundationTypes.h"
#include "core/MCPXPCAuthenticationState.h"

namespace orvane {

class MCPXPCAuthenticationResult {
 public:
  MCPXPCAuthenticationResult(std::int64_t schemaVersion, MCPXPCAuthenticationState state,
                             std::optional<Data> clientJSON, std::optional<Data> pairingRequestJSON);

  std::int64_t schemaVersion() const { return schemaVersion_; }
  MCPXPCAuthenticationState state() const { return state_; }
  const std::optional<Data>& clientJSON() const { return clientJSON_; }
  const std::optional<Data>& pairingRequestJSON() const { return pairingRequestJSON_; }

  friend bool operator==(const MCPXPCAuthenticationResult&,
                         const MCPXPCAuthenticationResult&) = default;

 private:
  std::int64_t schemaVersion_;
  MCPXPCAuthenticationState state_;
  std::optional<Data> clientJSON_;
  std::optional<Data> pairingRequestJSON_;
};

}  // namespace orvane
