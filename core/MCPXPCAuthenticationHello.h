// The first handshake message, sent by the helper with beginAuthentication:
// on a new connection: a fresh connection identifier and the presentation JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/FoundationTypes.h"
#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCAuthenticationHello final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCAuthenticationHello";

  MCPXPCAuthenticationHello(std::int64_t schemaVersion, std::string connectionIdentifier,
                            Data presentationJSON)
      : schemaVersion_(schemaVersion),
        connectionIdentifier_(std::move(connectionIdentifier)),
        presentationJSON_(std::move(presentationJSON)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& connectionIdentifier() const { return connectionIdentifier_; }
  const Data& presentationJSON() const { return presentationJSON_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCAuthenticationHello> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCAuthenticationHello&,
                         const MCPXPCAuthenticationHello&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string connectionIdentifier_;
  Data presentationJSON_;
};

}  // namespace orvane
