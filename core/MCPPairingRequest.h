// The app's record of a pairing request that its user has still to approve,
// returned in an authentication result that is not trusted. The helper only
// decodes and keeps it.
#pragma once

#include <span>
#include <string>

namespace orvane {

class MCPPairingRequest {
 public:
  MCPPairingRequest(std::string requestIdentifier, std::string clientIdentifier,
                    std::string displayName);

  // Decodes the JSON object {"requestIdentifier": …, "clientIdentifier": …,
  // "displayName": …}; other members are ignored. Throws MCPDecodingError.
  static MCPPairingRequest decode(std::span<const std::uint8_t> json);

  const std::string& requestIdentifier() const { return requestIdentifier_; }
  const std::string& clientIdentifier() const { return clientIdentifier_; }
  const std::string& displayName() const { return displayName_; }

  friend bool operator==(const MCPPairingRequest&, const MCPPairingRequest&) = default;

 private:
  std::string requestIdentifier_;
  std::string clientIdentifier_;
  std::string displayName_;
};

}  // namespace orvane
