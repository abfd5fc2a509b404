// The notice that the helper stopped waiting for a request or subscription,
// sent with cancel:. Carries that request's or subscription's identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCCancellation final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCCancellation";

  MCPXPCCancellation(std::int64_t schemaVersion, std::string requestIdentifier)
      : schemaVersion_(schemaVersion), requestIdentifier_(std::move(requestIdentifier)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& requestIdentifier() const { return requestIdentifier_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCCancellation> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCCancellation&, const MCPXPCCancellation&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string requestIdentifier_;
};

}  // namespace orvane
