// The app's one reply to a request or subscription: the payload JSON, or an
// error object (which wins when both are present).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/FoundationTypes.h"
#include "core/MCPXPCError.h"
#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCResponse final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCResponse";

  MCPXPCResponse(std::int64_t schemaVersion, std::optional<Data> payloadJSON,
                 std::optional<MCPXPCError> error);

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::optional<Data>& payloadJSON() const { return payloadJSON_; }
  const std::optional<MCPXPCError>& error() const { return error_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCResponse> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCResponse&, const MCPXPCResponse&) = default;

 private:
  std::int64_t schemaVersion_;
  std::optional<Data> payloadJSON_;
  std::optional<MCPXPCError> error_;
};

}  // namespace orvane
