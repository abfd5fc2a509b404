// One request for an action of the app, sent by the helper with perform: and
// answered by one MCPXPCResponse. The deadline is wall-clock time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/FoundationTypes.h"
#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCRequest final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCRequest";

  MCPXPCRequest(std::int64_t schemaVersion, std::string requestIdentifier, std::string action,
                Data payloadJSON, Date deadline)
      : schemaVersion_(schemaVersion),
        requestIdentifier_(std::move(requestIdentifier)),
        action_(std::move(action)),
        payloadJSON_(std::move(payloadJSON)),
        deadline_(deadline) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& requestIdentifier() const { return requestIdentifier_; }
  const std::string& action() const { return action_; }
  const Data& payloadJSON() const { return payloadJSON_; }
  Date deadline() const { return deadline_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCRequest> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCRequest&, const MCPXPCRequest&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string requestIdentifier_;
  std::string action_;
  Data payloadJSON_;
  Date deadline_;
};

}  // namespace orvane
