/*
 * Checks each message received from the app against MCPXPCCodec's limits, throwing
 * MCPXPCCodecError that names the field at fault. Each validate checks fields in a fixed order,
 * schemaVersion first, and stops at the first failure, so the error names only that field. The
 * helpers in the anonymous namespace hold the shared rules; optional fields that are absent pass
 * them untouched.
 */
#include "core/MCPXPCCodec.h"

#include "platform/support/BoundedJson.h"

namespace orvane {
namespace {

using Case = MCPXPCCodecError::Case;

void requireSchemaVersion(std::int64_t schemaVersion) {
  if (schemaVersion != MCPXPCCodec::kSchemaVersion) {
    throw MCPXPCCodecError(Case::unsupportedSchemaVersion, "schemaVersion");
  }
}

void requireIdentifier(const std::string& identifier, const char* field) {
  // The limit counts bytes, not characters: 128 bytes pass, 129 are refused, and so is an empty
  // identifier.
  if (identifier.empty() || identifier.size() > MCPXPCCodec::kMaximumIdentifierBytes) {
    throw MCPXPCCodecError(Case::invalidIdentifier, field);
  }
}

void requireAtMost(std::size_t size, std::size_t limit, const char* field) {
  if (size > limit) throw MCPXPCCodecError(Case::oversizedField, field);
}

// Size first, so that the nesting scan never reads more than a payload may hold.
void requirePayload(const Data& payload, const char* field) {
  requireAtMost(payload.size(), MCPXPCCodec::kMaximumPayloadBytes, field);
  if (!support::jsonNestingWithinBound(payload)) throw MCPXPCCodecError(Case::nestedTooDeeply, field);
}

// An absent payload is valid here; whether the message needs it is decided by its reader.
void requirePayload(const std::optional<Data>& payload, const char* field) {
  if (payload) requirePayload(*payload, field);
}

}  // namespace

MCPXPCCodecError::MCPXPCCodecError(Case kind, std::string field)
    : kind_(kind), field_(std::move(field)) {
  switch (kind_) {
    case Case::unsupportedSchemaVersion: description_ = "Unsupported schema version"; break;
    case Case::invalidIdentifier: description_ = "Invalid identifier"; break;
    case Case::invalidTranscript: description_ = "Invalid transcript"; break;
    case Case::oversizedField: description_ = "Field too large"; break;
    case Case::nestedTooDeeply: description_ = "JSON nested too deeply"; break;
    case Case::emptyResponse: description_ = "Response without payload or error"; break;
    case Case::unknownCloseReason: description_ = "Unknown close reason"; break;
  }
  // For example, kind oversizedField with field "payloadJSON" gives "Field too large
  // (payloadJSON).".
  description_ += " (" + field_ + ").";
}

void MCPXPCCodec::validate(const MCPXPCAuthenticationChallenge& challenge) {
  requireSchemaVersion(challenge.schemaVersion());
  requireIdentifier(challenge.challengeIdentifier(), "challengeIdentifier");
  // A transcript must hold 1 to 65536 bytes; both ends are inclusive.
  if (challenge.transcript().empty() || challenge.transcript().size() > kMaximumTranscriptBytes) {
    throw MCPXPCCodecError(Case::invalidTranscript, "transcript");
  }
}

void MCPXPCCodec::validate(const MCPXPCAuthenticationResult& result) {
  // Which JSON member the state needs is the handshake's decision; here only
  // their sizes are bounded.
  requireSchemaVersion(result.schemaVersion());
  requirePayload(result.clientJSON(), "clientJSON");
  requirePayload(result.pairingRequestJSON(), "pairingRequestJSON");
}

void MCPXPCCodec::validate(const MCPXPCResponse& response) {
  requireSchemaVersion(response.schemaVersion());
  requirePayload(response.payloadJSON(), "payloadJSON");
  // Payload and error are bounded before the emptiness check, so a response holding both passes
  // here.
  if (const auto& error = response.error()) {
    // Any code text is acceptable (the helper maps codes it does not know);
    // only its size is bounded.
    requireAtMost(error->code().size(), kMaximumErrorCodeBytes, "error.code");
    requireAtMost(error->message().size(), kMaximumTextBytes, "error.message");
  }
  // Reported against payloadJSON, since neither member is present to name.
  if (!response.payloadJSON() && !response.error()) {
    throw MCPXPCCodecError(Case::emptyResponse, "payloadJSON");
  }
}

void MCPXPCCodec::validate(const MCPXPCEvent& event) {
  requireSchemaVersion(event.schemaVersion());
  requireIdentifier(event.subscriptionIdentifier(), "subscriptionIdentifier");
  requirePayload(event.payloadJSON(), "payloadJSON");
}

void MCPXPCCodec::validate(const MCPXPCClose& close) {
  requireSchemaVersion(close.schemaVersion());
  // Widening the stored reason and checking it against the six cases catches a value outside the
  // enumeration: raw 6 is refused, raw 5 is superseded.
  if (!closeReasonFromIndex(static_cast<std::int64_t>(close.reason()))) {
    throw MCPXPCCodecError(Case::unknownCloseReason, "reason");
  }
  // An absent message passes; a present one may be empty.
  if (close.message()) requireAtMost(close.message()->size(), kMaximumTextBytes, "message");
}

}  // namespace orvane
