// The error object of the broker's replies: one wire code, archived under the
// class name that the broker, the helper and the app share. Made by the
// broker; decoded by every peer that reads a broker reply.
#pragma once

#include <memory>
#include <string_view>

#include "broker-vocabulary/MCPBrokerErrorCode.h"
#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPBrokerXPCError final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPBrokerXPCError";
  static constexpr std::string_view kCodeKey = "code";

  explicit MCPBrokerXPCError(MCPBrokerErrorCode code) : code_(code) {}

  MCPBrokerErrorCode code() const { return code_; }

  static constexpr bool supportsSecureCoding() { return true; }

  std::string_view archiveClassName() const override { return kClassName; }
  // Writes the raw value of the code under "code"; nothing else.
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive whose "code" is missing or outside 1...4.
  static std::shared_ptr<const MCPBrokerXPCError> decode(ipc::Decoder& decoder);

 private:
  const MCPBrokerErrorCode code_;
};

}  // namespace orvane
