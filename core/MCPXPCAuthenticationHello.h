// The first handshake message, sent by the helper with beginAuthentication:
// on a new connection: a fresh connection identifier and the presentation JSON.
#pragma once

#include <cstdint>
#include <string>

#include "core/FoundationTypes.h"

namespace orvane {

class MCPXPCAuthenticationHello {
 public:
  MCPXPCAuthenticationHello(std::int64_t schemaVersion, std::string connectionIdentifier,
                            Data presentationJSON)
      : schemaVersion_(schemaVersion),
        connectionIdentifier_(std::move(connectionIdentifier)),
        presentationJSON_(std::move(presentationJSON)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& connectionIdentifier() const { return connectionIdentifier_; }
  const Data& presentationJSON() const { return presentationJSON_; }

  friend bool operator==(const MCPXPCAuthenticationHello&,
                         const MCPXPCAuthenticationHello&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string connectionIdentifier_;
  Data presentationJSON_;
};

}  // namespace orvane
