// The app's record of an MCP client that its user has approved, returned in a
// trusted authentication result. The helper only decodes and keeps it.
#pragma once

#include <span>
#include <string>

namespace orvane {

class MCPTrustedClient {
 public:
  MCPTrustedClient(std::string clientIdentifier, std::string displayName);

  // Decodes the JSON object {"clientIdentifier": …, "displayName": …}; other
  // members are ignored. Throws MCPDecodingError.
  static MCPTrustedClient decode(std::span<const std::uint8_t> json);

  const std::string& clientIdentifier() const { return clientIdentifier_; }
  const std::string& displayName() const { return displayName_; }

  friend bool operator==(const MCPTrustedClient&, const MCPTrustedClient&) = default;

 private:
  std::string clientIdentifier_;
  std::string displayName_;
};

}  // namespace orvane
