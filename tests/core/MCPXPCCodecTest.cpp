/*
 * Runs MCPXPCCodec::validate over a table of received messages, one row each. Valid rows must
 * pass, and each invalid row must throw MCPXPCCodecError with the expected case. The rows cover
 * schema version 1 only, identifiers of 1 to 128 bytes, the transcript, payload and text size
 * limits, and the JSON nesting bound. They also cover the rule that a response needs a payload or
 * an error, and close reasons outside the six named. Helpers build data of an exact size or
 * bracket depth, so each limit is tried at its edge and one past it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/MCPXPCCodec.h"
#include "platform/support/BoundedJson.h"

namespace orvane {
namespace {

using Case = MCPXPCCodecError::Case;

// Copies the characters byte for byte without adding a terminator, so an embedded NUL stays in the
// data.
Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }
// Data of exactly size bytes, used to reach a size limit and go one byte past it.
Data filled(std::size_t size) { return Data(size, 'x'); }
// Arrays nested `depth` deep.
Data nested(int depth) { return bytes(std::string(depth, '[') + std::string(depth, ']')); }
// The shared nesting bound: nested(kDepthBound) must pass and nested(kDepthBound + 1) must fail
// wherever depth is scanned.
constexpr int kDepthBound = support::maxJsonNestingDepth;

// A well-formed 36-byte identifier, inside the 1-to-128 range the identifier rows test.
const std::string kUuid = "8d3f2f9e-4b7a-4c51-9a0e-2f7f1f0a6b3c";
// The limit for response, event and result data: filled(kPayloadLimit) passes, and one byte more
// is an oversized field.
const std::size_t kPayloadLimit = MCPXPCCodec::kMaximumPayloadBytes;

// One table row: a name for failure messages, a call that validates one freshly built message, and
// the case it must throw.
struct Row {
  std::string name;
  std::function<void()> validate;
  std::optional<Case> expected;  // none: valid
};

// Each row is one received message; the table covers the valid forms at
// their limits and each rule that makes a message invalid.
std::vector<Row> rows() {
  // A retryable error with a known code, copied into the response rows that need one.
  const MCPXPCError busy("APP_BUSY", "Busy.", true);
  // Every row builds its own message, so the rows share no state and their order does not change
  // the outcome.
  return {
      {"challenge", [] { MCPXPCCodec::validate(MCPXPCAuthenticationChallenge(1, kUuid, bytes("t"))); }, {}},
      {"challenge at limits",
       [] {
         // An identifier of 128 bytes and a transcript of exactly kMaximumTranscriptBytes are the
         // largest accepted; later rows go one byte past each.
         MCPXPCCodec::validate(MCPXPCAuthenticationChallenge(
             1, std::string(128, 'c'), filled(MCPXPCCodec::kMaximumTranscriptBytes)));
       }, {}},
      {"challenge schema 2",
       [] { MCPXPCCodec::validate(MCPXPCAuthenticationChallenge(2, kUuid, bytes("t"))); },
       Case::unsupportedSchemaVersion},
      {"challenge schema 0",
       [] { MCPXPCCodec::validate(MCPXPCAuthenticationChallenge(0, kUuid, bytes("t"))); },
       Case::unsupportedSchemaVersion},
      {"challenge empty identifier",
       [] { MCPXPCCodec::validate(MCPXPCAuthenticationChallenge(1, "", bytes("t"))); },
       Case::invalidIdentifier},
      {"challenge long identifier",
       [] { MCPXPCCodec::validate(MCPXPCAuthenticationChallenge(1, std::string(129, 'c'), bytes("t"))); },
       Case::invalidIdentifier},
      {"challenge empty transcript",
       [] { MCPXPCCodec::validate(MCPXPCAuthenticationChallenge(1, kUuid, {})); },
       Case::invalidTranscript},
      {"challenge long transcript",
       [] {
         // One byte over the transcript limit is refused; together with the empty-transcript row,
         // this shows the accepted transcript length runs from 1 byte to the limit.
         MCPXPCCodec::validate(MCPXPCAuthenticationChallenge(
             1, kUuid, filled(MCPXPCCodec::kMaximumTranscriptBytes + 1)));
       },
       Case::invalidTranscript},

      {"trusted result",
       [] {
         // A trusted result carries its first data member, and the text {} is within every size
         // and depth bound.
         MCPXPCCodec::validate(MCPXPCAuthenticationResult(1, MCPXPCAuthenticationState::trusted,
                                                          bytes("{}"), std::nullopt));
       }, {}},
      // The handshake, not validation, decides which member a state needs.
      {"result without members",
       [] {
         MCPXPCCodec::validate(MCPXPCAuthenticationResult(
             1, MCPXPCAuthenticationState::approvalRequired, std::nullopt, std::nullopt));
       }, {}},
      {"result schema 2",
       [] {
         // The schema version is checked whatever the state; only version 1 passes, as the version
         // 0 and 2 rows show.
         MCPXPCCodec::validate(MCPXPCAuthenticationResult(2, MCPXPCAuthenticationState::trusted,
                                                          bytes("{}"), std::nullopt));
       },
       Case::unsupportedSchemaVersion},
      {"result oversized pairing request",
       [] {
         // The second data member has the same size limit as a response payload: one byte over it
         // is an oversized field.
         MCPXPCCodec::validate(MCPXPCAuthenticationResult(
             1, MCPXPCAuthenticationState::approvalRequired, std::nullopt, filled(kPayloadLimit + 1)));
       },
       Case::oversizedField},
      {"result trusted client nested one past the bound",
       [] {
         // One level past the bound in the first member is refused, so that member's depth is
         // scanned as well.
         MCPXPCCodec::validate(MCPXPCAuthenticationResult(1, MCPXPCAuthenticationState::trusted,
                                                          nested(kDepthBound + 1), std::nullopt));
       },
       Case::nestedTooDeeply},
      // Checked whether or not the state needs it.
      {"result pairing request nested far past the bound",
       [] {
         // The first member is valid; the second, 100,000 levels deep, is refused even though a
         // trusted state does not use it.
         MCPXPCCodec::validate(MCPXPCAuthenticationResult(1, MCPXPCAuthenticationState::trusted, bytes("{}"),
                                                          nested(100'000)));
       },
       Case::nestedTooDeeply},

      {"response with payload",
       [] { MCPXPCCodec::validate(MCPXPCResponse(1, filled(kPayloadLimit), std::nullopt)); }, {}},
      {"response with error", [busy] { MCPXPCCodec::validate(MCPXPCResponse(1, std::nullopt, busy)); }, {}},
      {"response with both", [busy] { MCPXPCCodec::validate(MCPXPCResponse(1, bytes("{}"), busy)); }, {}},
      {"response with empty payload",
       [] { MCPXPCCodec::validate(MCPXPCResponse(1, Data{}, std::nullopt)); }, {}},
      {"response with unknown empty error code",
       [] { MCPXPCCodec::validate(MCPXPCResponse(1, std::nullopt, MCPXPCError("", "", false))); }, {}},
      {"response payload nested at the bound",
       [] { MCPXPCCodec::validate(MCPXPCResponse(1, nested(kDepthBound), std::nullopt)); }, {}},
      {"response payload nested one past the bound",
       [] { MCPXPCCodec::validate(MCPXPCResponse(1, nested(kDepthBound + 1), std::nullopt)); },
       Case::nestedTooDeeply},
      {"response payload nested far past the bound, with an error",
       [busy] { MCPXPCCodec::validate(MCPXPCResponse(1, nested(100'000), busy)); }, Case::nestedTooDeeply},
      // The scan reads past a NUL byte, where the JSON library would stop.
      {"response payload nested past the bound after a NUL byte",
       [] {
         // The payload is {}, a NUL byte, then kDepthBound + 1 opening brackets. Depth counts on
         // past the NUL, and the unclosed brackets alone exceed the bound.
         const std::string payload = std::string("{}") + '\0' + std::string(kDepthBound + 1, '[');
         MCPXPCCodec::validate(MCPXPCResponse(1, bytes(payload), std::nullopt));
       },
       Case::nestedTooDeeply},
      // Not JSON is not this check's business (reads pass the text on as it came).
      {"response payload of brackets inside a string",
       [] { MCPXPCCodec::validate(MCPXPCResponse(1, bytes("\"" + std::string(100'000, '[')), std::nullopt)); }, {}},
      {"response with neither",
       [] { MCPXPCCodec::validate(MCPXPCResponse(1, std::nullopt, std::nullopt)); },
       Case::emptyResponse},
      {"response schema 2 with error",
       [busy] { MCPXPCCodec::validate(MCPXPCResponse(2, std::nullopt, busy)); },
       Case::unsupportedSchemaVersion},
      {"response oversized payload",
       [] { MCPXPCCodec::validate(MCPXPCResponse(1, filled(kPayloadLimit + 1), std::nullopt)); },
       Case::oversizedField},
      {"response oversized error code",
       [] {
         // A 129-byte error code is refused as an oversized field, not as an invalid identifier.
         MCPXPCCodec::validate(
             MCPXPCResponse(1, std::nullopt, MCPXPCError(std::string(129, 'C'), "m", false)));
       },
       Case::oversizedField},
      {"response oversized error message",
       [] {
         // The error message is measured against kMaximumTextBytes; one byte past it is refused.
         MCPXPCCodec::validate(MCPXPCResponse(
             1, std::nullopt,
             MCPXPCError("APP_BUSY", std::string(MCPXPCCodec::kMaximumTextBytes + 1, 'm'), false)));
       },
       Case::oversizedField},

      {"event", [] { MCPXPCCodec::validate(MCPXPCEvent(1, kUuid, bytes("{}"))); }, {}},
      {"event schema 2", [] { MCPXPCCodec::validate(MCPXPCEvent(2, kUuid, bytes("{}"))); },
       Case::unsupportedSchemaVersion},
      {"event empty identifier", [] { MCPXPCCodec::validate(MCPXPCEvent(1, "", bytes("{}"))); },
       Case::invalidIdentifier},
      {"event oversized payload",
       [] { MCPXPCCodec::validate(MCPXPCEvent(1, kUuid, filled(kPayloadLimit + 1))); },
       Case::oversizedField},

      {"event nested at the bound", [] { MCPXPCCodec::validate(MCPXPCEvent(1, kUuid, nested(kDepthBound))); }, {}},
      {"event nested one past the bound",
       [] { MCPXPCCodec::validate(MCPXPCEvent(1, kUuid, nested(kDepthBound + 1))); }, Case::nestedTooDeeply},

      {"close", [] { MCPXPCCodec::validate(MCPXPCClose(1, MCPXPCCloseReason::superseded, "Bye.")); }, {}},
      {"close without message",
       [] { MCPXPCCodec::validate(MCPXPCClose(1, MCPXPCCloseReason::normal, std::nullopt)); }, {}},
      {"close schema 2",
       [] { MCPXPCCodec::validate(MCPXPCClose(2, MCPXPCCloseReason::normal, std::nullopt)); },
       Case::unsupportedSchemaVersion},
      {"close reason outside the six",
       [] { MCPXPCCodec::validate(MCPXPCClose(1, static_cast<MCPXPCCloseReason>(6), std::nullopt)); },
       Case::unknownCloseReason},
      {"close oversized message",
       [] {
         // The close message has the same kMaximumTextBytes limit as an error message.
         MCPXPCCodec::validate(MCPXPCClose(1, MCPXPCCloseReason::mcpDisabled,
                                           std::string(MCPXPCCodec::kMaximumTextBytes + 1, 'm')));
       },
       Case::oversizedField},
  };
}

// validate reports a fault only by throwing; a row passes when no exception escapes and no case
// was expected.
TEST(MCPXPCCodecTest, ValidatesReceivedMessages) {
  for (const Row& row : rows()) {
    try {
      // An exception other than MCPXPCCodecError escapes the loop, and gtest records it as a
      // failure of the whole test.
      row.validate();
      // Reached only when validate returned; if the row expects a case, that rule did not fire.
      EXPECT_FALSE(row.expected.has_value()) << row.name << ": accepted";
    } catch (const MCPXPCCodecError& error) {
      // ASSERT returns from the test at the first row refused unexpectedly, so later rows do not
      // run.
      ASSERT_TRUE(row.expected.has_value()) << row.name << ": refused with " << error.what();
      // kind() tells which rule fired; what() only adds detail to the failure message.
      EXPECT_EQ(error.kind(), *row.expected) << row.name << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace orvane
