// The second handshake message, sent by the helper with
// completeAuthentication:: the challenge's identifier and the DER signature
// of its transcript.
#pragma once

#include <cstdint>
#include <string>

#include "core/FoundationTypes.h"

namespace orvane {

class MCPXPCAuthenticationProof {
 public:
  MCPXPCAuthenticationProof(std::int64_t schemaVersion, std::string challengeIdentifier,
                            Data signature)
      : schemaVersion_(schemaVersion),
        challengeIdentifier_(std::move(challengeIdentifier)),
        signature_(std::move(signature)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& challengeIdentifier() const { return challengeIdentifier_; }
  const Data& signature() const { return signature_; }

  friend bool operator==(const MCPXPCAuthenticationProof&,
                         const MCPXPCAuthenticationProof&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string challengeIdentifier_;
  Data signature_;
};

}  // namespace orvane
