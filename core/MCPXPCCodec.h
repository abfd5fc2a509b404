// Validation of every message that the helper receives from the app. The XPC
// client validates each received message before reading it; a throw means
// the message is invalid. JSON payloads are bounded in size and nesting
// (support::maxJsonNestingDepth), whether or not the helper parses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "core/MCPXPCAuthenticationChallenge.h"
#include "core/MCPXPCAuthenticationResult.h"
#include "core/MCPXPCClose.h"
#include "core/MCPXPCEvent.h"
#include "core/MCPXPCResponse.h"

namespace orvane {

// Why a received message is invalid, and which field made it so.
class MCPXPCCodecError : public std::exception {
 public:
  enum class Case {
    unsupportedSchemaVersion,  // schemaVersion is not 1
    invalidIdentifier,         // an identifier is empty or too long
    invalidTranscript,         // the challenge's transcript is empty or too long
    oversizedField,            // a JSON payload or a text is over its limit
    nestedTooDeeply,           // a JSON payload nests deeper than the JSON bound
    emptyResponse,             // a response with neither payload nor error
    unknownCloseReason,        // a close reason outside the six cases
  };

  MCPXPCCodecError(Case kind, std::string field);

  Case kind() const { return kind_; }
  const std::string& field() const { return field_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Case kind_;
  std::string field_;
  std::string description_;
};

class MCPXPCCodec {
 public:
  // The one message schema version: what the helper and the app write in
  // every message, and all that either side accepts.
  static constexpr std::int64_t kSchemaVersion = 1;
  static constexpr std::size_t kMaximumIdentifierBytes = 128;
  static constexpr std::size_t kMaximumTranscriptBytes = 64 * 1024;
  // One message on the IPC transport is at most 1 MiB, so no payload can be larger.
  static constexpr std::size_t kMaximumPayloadBytes = 1024 * 1024;
  static constexpr std::size_t kMaximumErrorCodeBytes = 128;
  static constexpr std::size_t kMaximumTextBytes = 64 * 1024;

  // Each throws MCPXPCCodecError when the message is invalid.
  static void validate(const MCPXPCAuthenticationChallenge& challenge);
  static void validate(const MCPXPCAuthenticationResult& result);
  static void validate(const MCPXPCResponse& response);
  static void validate(const MCPXPCEvent& event);
  static void validate(const MCPXPCClose& close);
};

}  // namespace orvane
