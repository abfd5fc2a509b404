// The end of a connection's service: sent by the helper with close: when it
// disconnects, and received from the app with closed:withReply:.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/MCPXPCCloseReason.h"

namespace orvane {

class MCPXPCClose {
 public:
  MCPXPCClose(std::int64_t schemaVersion, MCPXPCCloseReason reason,
              std::optional<std::string> message)
      : schemaVersion_(schemaVersion), reason_(reason), message_(std::move(message)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  MCPXPCCloseReason reason() const { return reason_; }
  const std::optional<std::string>& message() const { return message_; }

  friend bool operator==(const MCPXPCClose&, const MCPXPCClose&) = default;

 private:
  std::int64_t schemaVersion_;
  MCPXPCCloseReason reason_;
  std::optional<std::string> message_;
};

}  // namespace orvane
