// The app's reply to the proof: trusted with the trusted-client JSON, or
// approval required with the pairing-request JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/FoundationTypes.h"
#include "core/MCPXPCAuthenticationState.h"
#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCAuthenticationResult final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCAuthenticationResult";

  MCPXPCAuthenticationResult(std::int64_t schemaVersion, MCPXPCAuthenticationState state,
                             std::optional<Data> clientJSON, std::optional<Data> pairingRequestJSON);

  std::int64_t schemaVersion() const { return schemaVersion_; }
  MCPXPCAuthenticationState state() const { return state_; }
  const std::optional<Data>& clientJSON() const { return clientJSON_; }
  const std::optional<Data>& pairingRequestJSON() const { return pairingRequestJSON_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCAuthenticationResult> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCAuthenticationResult&,
                         const MCPXPCAuthenticationResult&) = default;

 private:
  std::int64_t schemaVersion_;
  MCPXPCAuthenticationState state_;
  std::optional<Data> clientJSON_;
  std::optional<Data> pairingRequestJSON_;
};

}  // namespace orvane
