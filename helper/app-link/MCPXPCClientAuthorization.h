// The outcome of the authentication handshake on one connection: the app
// trusts this MCP client, or its user has a pairing request to approve.
// Returned by MCPXPCClient::connect(); kept in the client's state.
#pragma once

#include <utility>
#include <variant>

#include "core/MCPPairingRequest.h"
#include "core/MCPTrustedClient.h"

namespace orvane {

class MCPXPCClientAuthorization {
 public:
  static MCPXPCClientAuthorization authenticated(MCPTrustedClient client) {
    return MCPXPCClientAuthorization(std::move(client));
  }
  static MCPXPCClientAuthorization approvalRequired(MCPPairingRequest request) {
    return MCPXPCClientAuthorization(std::move(request));
  }

  bool isAuthenticated() const { return std::holds_alternative<MCPTrustedClient>(value_); }
  // The payload of its case; null for the other case.
  const MCPTrustedClient* trustedClient() const { return std::get_if<MCPTrustedClient>(&value_); }
  const MCPPairingRequest* pairingRequest() const { return std::get_if<MCPPairingRequest>(&value_); }

  // Same case and equal payload.
  friend bool operator==(const MCPXPCClientAuthorization&, const MCPXPCClientAuthorization&) = default;

 private:
  explicit MCPXPCClientAuthorization(std::variant<MCPTrustedClient, MCPPairingRequest> value)
      : value_(std::move(value)) {}

  std::variant<MCPTrustedClient, MCPPairingRequest> value_;
};

}  // namespace orvane
