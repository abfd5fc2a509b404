// The notice that the helper stopped waiting for a request or subscription,
// sent with cancel:. Carries that request's or subscription's identifier.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

class MCPXPCCancellation {
 public:
  MCPXPCCancellation(std::int64_t schemaVersion, std::string requestIdentifier)
      : schemaVersion_(schemaVersion), requestIdentifier_(std::move(requestIdentifier)) {}

  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& requestIdentifier() const { return requestIdentifier_; }

  friend bool operator==(const MCPXPCCancellation&, const MCPXPCCancellation&) = default;

 private:
  std::int64_t schemaVersion_;
  std::string requestIdentifier_;
};

}  // namespace orvane
