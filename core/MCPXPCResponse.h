// The app's one reply to a request or subscription: the payload JSON, or an
// error object (which wins when both are present).
#pragma once

#include <cstdint>
#include <optional>

#include "core/FoundationTypes.h"
#include "core/MCPXPCError.h"

namespace orvane {

class MCPXPCResponse {
 public:
  MCPXPCResponse(std::int64_t schemaVersion, std::optional<Data> payloadJSON,
                 std::optional<MCPXPCError> error);

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::optional<Data>& payloadJSON() const { return payloadJSON_; }
  const std::optional<MCPXPCError>& error() const { return error_; }

  friend bool operator==(const MCPXPCResponse&, const MCPXPCResponse&) = default;

 private:
  std::int64_t schemaVersion_;
  std::optional<Data> payloadJSON_;
  std::optional<MCPXPCError> error_;
};

}  // namespace orvane
