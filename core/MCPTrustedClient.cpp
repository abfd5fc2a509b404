/*
 * Builds an approved client's record from JSON bytes, reading its two members through
 * JSONRecordDecoder.
 */
#include "core/MCPTrustedClient.h"

#include "core/JSONRecordDecoder.h"

namespace orvane {

MCPTrustedClient::MCPTrustedClient(std::string clientIdentifier, std::string displayName)
    : clientIdentifier_(std::move(clientIdentifier)), displayName_(std::move(displayName)) {}

MCPTrustedClient MCPTrustedClient::decode(std::span<const std::uint8_t> json) {
  const JSONRecordDecoder decoder(json);
  // Argument evaluation order is unspecified, so when both members are missing, either may be the
  // one reported.
  return MCPTrustedClient(decoder.requiredString("clientIdentifier"),
                          decoder.requiredString("displayName"));
}

}  // namespace orvane
