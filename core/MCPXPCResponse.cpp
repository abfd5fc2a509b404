#include "core/MCPXPCResponse.h"

namespace orvane {

// Out of line: inlined into callers that pass std::nullopt, GCC 12 reports the
// empty optional's storage as read uninitialised in sanitizer builds.
MCPXPCResponse::MCPXPCResponse(std::int64_t schemaVersion, std::optional<Data> payloadJSON,
                               std::optional<MCPXPCError> error)
    : schemaVersion_(schemaVersion), payloadJSON_(std::move(payloadJSON)), error_(std::move(error)) {}

}  // namespace orvane
