/*
 * Builds a pending pairing request from JSON bytes, reading each of its three members through
 * JSONRecordDecoder.
 */
#include "core/MCPPairingRequest.h"

#include "core/JSONRecordDecoder.h"

namespace orvane {

MCPPairingRequest::MCPPairingRequest(std::string requestIdentifier, std::string clientIdentifier,
                                     std::string displayName)
    : requestIdentifier_(std::move(requestIdentifier)),
      clientIdentifier_(std::move(clientIdentifier)),
      displayName_(std::move(displayName)) {}

MCPPairingRequest MCPPairingRequest::decode(std::span<const std::uint8_t> json) {
  const JSONRecordDecoder decoder(json);
  // C++ leaves argument evaluation order open, so when several members are missing, which one the
  // thrown error names is not fixed.
  return MCPPairingRequest(decoder.requiredString("requestIdentifier"),
                           decoder.requiredString("clientIdentifier"),
                           decoder.requiredString("displayName"));
}

}  // namespace orvane
