// The end of a connection's service: sent by the helper with close: when it
// disconnects, and received from the app with closed:withReply:.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/MCPXPCCloseReason.h"
#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCClose final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCClose";

  MCPXPCClose(std::int64_t schemaVersion, MCPXPCCloseReason reason,
              std::optional<std::string> message)
      : schemaVersion_(schemaVersion), reason_(reason), message_(std::move(message)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  MCPXPCCloseReason reason() const { return reason_; }
  const std::optional<std::string>& message() const { return message_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCClose> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCClose&, const MCPXPCClose&) = default;

 private:
  std::int64_t schemaVersion_;
  MCPXPCCloseReason reason_;
  std::optional<std::string> message_;
};

}  // namespace orvane
