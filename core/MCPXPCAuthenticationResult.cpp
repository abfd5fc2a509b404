#include "core/MCPXPCAuthenticationResult.h"

namespace orvane {

// Out of line for the same reason as MCPXPCResponse's constructor.
MCPXPCAuthenticationResult::MCPXPCAuthenticationResult(std::int64_t schemaVersion,
                                                       MCPXPCAuthenticationState state,
                                                       std::optional<Data> clientJSON,
                                                       std::optional<Data> pairingRequestJSON)
    : schemaVersion_(schemaVersion),
      state_(state),
      clientJSON_(std::move(clientJSON)),
      pairingRequestJSON_(std::move(pairingRequestJSON)) {}

}  // namespace orvane
