// The app's reply to the hello: a challenge identifier and the transcript
// that the helper signs, byte for byte, with the client's key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/FoundationTypes.h"
#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCAuthenticationChallenge final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCAuthenticationChallenge";

  MCPXPCAuthenticationChallenge(std::int64_t schemaVersion, std::string challengeIdentifier,
                                Data transcript)
      : schemaVersion_(schemaVersion),
        challengeIdentifier_(std::move(challengeIdentifier)),
        transcript_(std::move(transcript)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& challengeIdentifier() const { return challengeIdentifier_; }
  const Data& transcript() const { return transcript_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCAuthenticationChallenge> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCAuthenticationChallenge&,
                         const MCPXPCAuthenticationChallenge&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string challengeIdentifier_;
  Data transcript_;
};

}  // namespace orvane
