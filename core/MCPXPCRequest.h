// One request for an action of the app, sent by the helper with perform: and
// answered by one MCPXPCResponse. The deadline is wall-clock time.
#pragma once

#include <cstdint>
#include <string>

#include "core/FoundationTypes.h"

namespace orvane {

class MCPXPCRequest {
 public:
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

  friend bool operator==(const MCPXPCRequest&, const MCPXPCRequest&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string requestIdentifier_;
  std::string action_;
  Data payloadJSON_;
  Date deadline_;
};

}  // namespace orvane
