// The public side of an MCP client's signing key: identifier, display name and
// the 65-byte X9.63 public key. Made by the client key store.
#pragma once

#include <string>

#include "core/FoundationTypes.h"

namespace orvane {

struct MCPClientPublicIdentity {
  std::string clientIdentifier;
  std::string displayName;
  Data publicKey;

  friend bool operator==(const MCPClientPublicIdentity&, const MCPClientPublicIdentity&) = default;
};

}  // namespace orvane
