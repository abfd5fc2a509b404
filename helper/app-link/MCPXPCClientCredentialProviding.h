// What the XPC client needs of the MCP client's credentials for the
// authentication handshake: the presentation and transcript signatures.
// MCPHelperCredentials provides it; the XPC client calls it.
#pragma once

#include "core/FoundationTypes.h"
#include "core/MCPAuthenticationPresentation.h"

namespace orvane {

class MCPXPCClientCredentialProviding {
 public:
  virtual ~MCPXPCClientCredentialProviding() = default;

  // What the hello carries. Synchronous; throws the credentials' errors.
  virtual MCPAuthenticationPresentation authenticationPresentation() = 0;
  // The DER ECDSA P-256 signature (SHA-256) of the challenge's transcript,
  // exactly as received. Synchronous; throws the credentials' errors.
  virtual Data signature(const Data& transcript) = 0;
};

}  // namespace orvane
