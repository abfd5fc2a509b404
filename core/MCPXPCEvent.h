// A change event that the app sends with receive: for one of the helper's
// subscriptions, named by its identifier.
#pragma once

#include <cstdint>
#include <string>

#include "core/FoundationTypes.h"

namespace orvane {

class MCPXPCEvent {
 public:
  MCPXPCEvent(std::int64_t schemaVersion, std::string subscriptionIdentifier, Data payloadJSON)
      : schemaVersion_(schemaVersion),
        subscriptionIdentifier_(std::move(subscriptionIdentifier)),
        payloadJSON_(std::move(payloadJSON)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& subscriptionIdentifier() const { return subscriptionIdentifier_; }
  const Data& payloadJSON() const { return payloadJSON_; }

  friend bool operator==(const MCPXPCEvent&, const MCPXPCEvent&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string subscriptionIdentifier_;
  Data payloadJSON_;
};

}  // namespace orvane
