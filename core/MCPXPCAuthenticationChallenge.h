// The app's reply to the hello: a challenge identifier and the transcript
// that the helper signs, byte for byte, with the client's key.
#pragma once

#include <cstdint>
#include <string>

#include "core/FoundationTypes.h"

namespace orvane {

class MCPXPCAuthenticationChallenge {
 public:
  MCPXPCAuthenticationChallenge(std::int64_t schemaVersion, std::string challengeIdentifier,
                                Data transcript)
      : schemaVersion_(schemaVersion),
        challengeIdentifier_(std::move(challengeIdentifier)),
        transcript_(std::move(transcript)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& challengeIdentifier() const { return challengeIdentifier_; }
  const Data& transcript() const { return transcript_; }

  friend bool operator==(const MCPXPCAuthenticationChallenge&,
                         const MCPXPCAuthenticationChallenge&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string challengeIdentifier_;
  Data transcript_;
};

}  // namespace orvane
