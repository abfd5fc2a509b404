// The second handshake message, sent by the helper with
// completeAuthentication:: the challenge's identifier and the DER signature
// of its transcript.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/FoundationTypes.h"
#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCAuthenticationProof final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCAuthenticationProof";

  MCPXPCAuthenticationProof(std::int64_t schemaVersion, std::string challengeIdentifier,
                            Data signature)
      : schemaVersion_(schemaVersion),
        challengeIdentifier_(std::move(challengeIdentifier)),
        signature_(std::move(signature)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& challengeIdentifier() const { return challengeIdentifier_; }
  const Data& signature() const { return signature_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCAuthenticationProof> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCAuthenticationProof&,
                         const MCPXPCAuthenticationProof&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string challengeIdentifier_;
  Data signature_;
};

}  // namespace orvane
