// A change event that the app sends with receive: for one of the helper's
// subscriptions, named by its identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/FoundationTypes.h"
#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCEvent final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCEvent";

  MCPXPCEvent(std::int64_t schemaVersion, std::string subscriptionIdentifier, Data payloadJSON)
      : schemaVersion_(schemaVersion),
        subscriptionIdentifier_(std::move(subscriptionIdentifier)),
        payloadJSON_(std::move(payloadJSON)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& subscriptionIdentifier() const { return subscriptionIdentifier_; }
  const Data& payloadJSON() const { return payloadJSON_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCEvent> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCEvent&, const MCPXPCEvent&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string subscriptionIdentifier_;
  Data payloadJSON_;
};

}  // namespace orvane
