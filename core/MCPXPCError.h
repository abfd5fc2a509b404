// The app's error object in a reply: one of the helper's error codes (or a
// code it does not know), a message for the user and a retry hint.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCError final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCError";

  MCPXPCError(std::string code, std::string message, bool retryable)
      : code_(std::move(code)), message_(std::move(message)), retryable_(retryable) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  bool retryable() const { return retryable_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCError> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCError&, const MCPXPCError&) = default;

 private:
  std::string code_;
  std::string message_;
  bool retryable_;
};

}  // namespace orvane
