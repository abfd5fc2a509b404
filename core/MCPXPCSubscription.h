// A subscription to a resource's change events, sent by the helper with
// subscribe: and answered by one MCPXPCResponse. The deadline is wall-clock time.
#pragma once

#include <cstdint>
#include <string>

#include "core/FoundationTypes.h"

namespace orvane {

class MCPXPCSubscription {
 public:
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

  friend bool operator==(const MCPXPCSubscription&, const MCPXPCSubscription&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string subscriptionIdentifier_;
  std::string resourceURI_;
  Date deadline_;
};

}  // namespace orvane
