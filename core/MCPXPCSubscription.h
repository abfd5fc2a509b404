// A subscription to a resource's change events, sent by the helper with
// subscribe: and answered by one MCPXPCResponse. The deadline is wall-clock time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/FoundationTypes.h"
#include "platform/ipc/Archivable.h"

namespace orvane {

class MCPXPCSubscription final : public ipc::Archivable {
 public:
  static constexpr std::string_view kClassName = "MCPXPCSubscription";

  MCPXPCSubscription(std::int64_t schemaVersion, std::string subscriptionIdentifier,
                     std::string resourceURI, Date deadline)
      : schemaVersion_(schemaVersion),
        subscriptionIdentifier_(std::move(subscriptionIdentifier)),
        resourceURI_(std::move(resourceURI)),
        deadline_(deadline) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& subscriptionIdentifier() const { return subscriptionIdentifier_; }
  const std::string& resourceURI() const { return resourceURI_; }
  Date deadline() const { return deadline_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(ipc::Coder& coder) const override;
  // Refuses an archive that lacks a field or holds one of the wrong type;
  // the field values themselves are MCPXPCCodec's to judge.
  static std::shared_ptr<const MCPXPCSubscription> decode(ipc::Decoder& decoder);

  friend bool operator==(const MCPXPCSubscription&, const MCPXPCSubscription&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string subscriptionIdentifier_;
  std::string resourceURI_;
  Date deadline_;
};

}  // namespace orvane
