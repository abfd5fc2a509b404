// The wire form of the app link's message classes: each is archived under its
// own class name, with one key per field named as the field. Decoding refuses
// a missing required field or a value of the wrong type; whether the values
// make sense is MCPXPCCodec's business on the receiving side.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "core/MCPXPCAuthenticationChallenge.h"
#include "core/MCPXPCAuthenticationHello.h"
#include "core/MCPXPCAuthenticationProof.h"
#include "core/MCPXPCAuthenticationResult.h"
#include "core/MCPXPCCancellation.h"
#include "core/MCPXPCClose.h"
#include "core/MCPXPCError.h"
#include "core/MCPXPCEvent.h"
#include "core/MCPXPCRequest.h"
#include "core/MCPXPCResponse.h"
#include "core/MCPXPCSubscription.h"
#include "platform/ipc/Coder.h"
#include "platform/ipc/Decoder.h"

namespace orvane {
namespace {

// One key spelling shared by every encode and decode below that carries a schema version;
// MCPXPCError carries none.
constexpr std::string_view kSchemaVersion = "schemaVersion";

// Reads required fields; a missing or mistyped one marks the archive refused.
class FieldReader {
 public:
  explicit FieldReader(ipc::Decoder& decoder) : decoder_(decoder) {}

  // A missing key marks the archive refused, yet decodeInteger is still called, so the caller has
  // a value to hold until make sees the failure.
  std::int64_t integer(std::string_view key) {
    if (!decoder_.containsValue(key)) decoder_.fail();
    return decoder_.decodeInteger(key);
  }
  // Same pattern as integer: the failure is recorded, not thrown, and a placeholder still comes
  // back.
  bool boolean(std::string_view key) {
    if (!decoder_.containsValue(key)) decoder_.fail();
    return decoder_.decodeBool(key);
  }
  // Strings, bytes and dates come back as optionals; required turns a none into a refusal.
  std::string string(std::string_view key) { return required(decoder_.decodeString(key)); }
  Data bytes(std::string_view key) { return required(decoder_.decodeBytes(key)); }
  Date date(std::string_view key) { return required(decoder_.decodeDate(key)); }
  // Optional fields: absent reads as none, a mistyped one still refuses.
  std::optional<Data> optionalBytes(std::string_view key) { return decoder_.decodeBytes(key); }
  std::optional<std::string> optionalString(std::string_view key) { return decoder_.decodeString(key); }

  // The object, or null when a field was refused.
  template <class T, class... Fields>
  std::shared_ptr<const T> make(Fields&&... fields) {
    // The failure flag belongs to the decoder, so any earlier refusal, including a mistyped
    // optional field, gives null and no object is built.
    if (decoder_.failed()) return nullptr;
    // Reached only when every read succeeded. The object is const and shared, matching the Ref
    // type the app protocol passes around.
    return std::make_shared<const T>(std::forward<Fields>(fields)...);
  }

 private:
  // On a missing field, required returns a default-made placeholder such as an empty string, so
  // decoding goes on and every later field is still checked.
  template <class V>
  V required(std::optional<V> value) {
    if (!value) {
      decoder_.fail();
      return V{};
    }
    return std::move(*value);
  }

  // Borrowed by reference, so the reader must not outlive the decoder it was built on.
  ipc::Decoder& decoder_;
};

}  // namespace

// decode reads exactly these three keys, so adding a field means changing both functions.
void MCPXPCAuthenticationHello::encode(ipc::Coder& coder) const {
  coder.encodeInteger(kSchemaVersion, schemaVersion_);
  coder.encodeString("connectionIdentifier", connectionIdentifier_);
  coder.encodeBytes("presentationJSON", presentationJSON_);
}

std::shared_ptr<const MCPXPCAuthenticationHello> MCPXPCAuthenticationHello::decode(ipc::Decoder& decoder) {
  FieldReader read(decoder);
  // Each field goes into a local before make, so every required key is checked before the failure
  // flag is consulted.
  auto schemaVersion = read.integer(kSchemaVersion);
  auto connectionIdentifier = read.string("connectionIdentifier");
  auto presentationJSON = read.bytes("presentationJSON");
  return read.make<MCPXPCAuthenticationHello>(schemaVersion, std::move(connectionIdentifier),
                                              std::move(presentationJSON));
}

void MCPXPCAuthenticationChallenge::encode(ipc::Coder& coder) const {
  coder.encodeInteger(kSchemaVersion, schemaVersion_);
  coder.encodeString("challengeIdentifier", challengeIdentifier_);
  coder.encodeBytes("transcript", transcript_);
}

std::shared_ptr<const MCPXPCAuthenticationChallenge> MCPXPCAuthenticationChallenge::decode(
    ipc::Decoder& decoder) {
  FieldReader read(decoder);
  auto schemaVersion = read.integer(kSchemaVersion);
  auto challengeIdentifier = read.string("challengeIdentifier");
  auto transcript = read.bytes("transcript");
  return read.make<MCPXPCAuthenticationChallenge>(schemaVersion, std::move(challengeIdentifier),
                                                  std::move(transcript));
}

void MCPXPCAuthenticationProof::encode(ipc::Coder& coder) const {
  coder.encodeInteger(kSchemaVersion, schemaVersion_);
  coder.encodeString("challengeIdentifier", challengeIdentifier_);
  coder.encodeBytes("signature", signature_);
}

std::shared_ptr<const MCPXPCAuthenticationProof> MCPXPCAuthenticationProof::decode(ipc::Decoder& decoder) {
  FieldReader read(decoder);
  auto schemaVersion = read.integer(kSchemaVersion);
  auto challengeIdentifier = read.string("challengeIdentifier");
  // A missing signature becomes empty bytes plus a refusal, so no proof with a blank signature is
  // returned.
  auto signature = read.bytes("signature");
  return read.make<MCPXPCAuthenticationProof>(schemaVersion, std::move(challengeIdentifier),
                                              std::move(signature));
}

// The state goes out as its integer value, and decode turns it back through
// authenticationStateFromRawValue.
void MCPXPCAuthenticationResult::encode(ipc::Coder& coder) const {
  coder.encodeInteger(kSchemaVersion, schemaVersion_);
  coder.encodeInteger("state", static_cast<std::int64_t>(state_));
  // An absent optional writes no key at all, and optionalBytes reads an absent key back as none,
  // so presence survives the round trip.
  if (clientJSON_) coder.encodeBytes("clientJSON", *clientJSON_);
  if (pairingRequestJSON_) coder.encodeBytes("pairingRequestJSON", *pairingRequestJSON_);
}

std::shared_ptr<const MCPXPCAuthenticationResult> MCPXPCAuthenticationResult::decode(ipc::Decoder& decoder) {
  FieldReader read(decoder);
  auto schemaVersion = read.integer(kSchemaVersion);
  // The raw state integer is read even when the key is missing; the refusal recorded by integer
  // still makes make return null.
  auto state = authenticationStateFromRawValue(read.integer("state"));
  auto clientJSON = read.optionalBytes("clientJSON");
  auto pairingRequestJSON = read.optionalBytes("pairingRequestJSON");
  return read.make<MCPXPCAuthenticationResult>(schemaVersion, state, std::move(clientJSON),
                                               std::move(pairingRequestJSON));
}

void MCPXPCRequest::encode(ipc::Coder& coder) const {
  coder.encodeInteger(kSchemaVersion, schemaVersion_);
  coder.encodeString("requestIdentifier", requestIdentifier_);
  coder.encodeString("action", action_);
  coder.encodeBytes("payloadJSON", payloadJSON_);
  coder.encodeDate("deadline", deadline_);
}

std::shared_ptr<const MCPXPCRequest> MCPXPCRequest::decode(ipc::Decoder& decoder) {
  FieldReader read(decoder);
  auto schemaVersion = read.integer(kSchemaVersion);
  auto requestIdentifier = read.string("requestIdentifier");
  auto action = read.string("action");
  auto payloadJSON = read.bytes("payloadJSON");
  // The deadline is required; an archive without one is refused like any other missing field.
  auto deadline = read.date("deadline");
  return read.make<MCPXPCRequest>(schemaVersion, std::move(requestIdentifier), std::move(action),
                                  std::move(payloadJSON), deadline);
}

// Unlike every other message here, the error carries no schema version key, and its decode does
// not look for one.
void MCPXPCError::encode(ipc::Coder& coder) const {
  coder.encodeString("code", code_);
  coder.encodeString("message", message_);
  coder.encodeBool("retryable", retryable_);
}

std::shared_ptr<const MCPXPCError> MCPXPCError::decode(ipc::Decoder& decoder) {
  FieldReader read(decoder);
  auto code = read.string("code");
  auto message = read.string("message");
  // retryable must be present: a missing boolean refuses the whole error rather than reading as
  // false.
  auto retryable = read.boolean("retryable");
  return read.make<MCPXPCError>(std::move(code), std::move(message), retryable);
}

void MCPXPCResponse::encode(ipc::Coder& coder) const {
  coder.encodeInteger(kSchemaVersion, schemaVersion_);
  if (payloadJSON_) coder.encodeBytes("payloadJSON", *payloadJSON_);
  // encodeObject takes a shared object, so the stored error is copied into one and nested as its
  // own archive.
  if (error_) coder.encodeObject("error", std::make_shared<const MCPXPCError>(*error_));
}

std::shared_ptr<const MCPXPCResponse> MCPXPCResponse::decode(ipc::Decoder& decoder) {
  FieldReader read(decoder);
  auto schemaVersion = read.integer(kSchemaVersion);
  auto payloadJSON = read.optionalBytes("payloadJSON");
  // When decodeObject yields null, the response carries no error; otherwise the error is copied
  // out of the shared object.
  std::optional<MCPXPCError> error;
  if (auto object = decoder.decodeObject<MCPXPCError>("error")) error = *object;
  // Payload and error are both optional here, so a response with neither still decodes.
  return read.make<MCPXPCResponse>(schemaVersion, std::move(payloadJSON), std::move(error));
}

void MCPXPCSubscription::encode(ipc::Coder& coder) const {
  coder.encodeInteger(kSchemaVersion, schemaVersion_);
  coder.encodeString("subscriptionIdentifier", subscriptionIdentifier_);
  coder.encodeString("resourceURI", resourceURI_);
  coder.encodeDate("deadline", deadline_);
}

std::shared_ptr<const MCPXPCSubscription> MCPXPCSubscription::decode(ipc::Decoder& decoder) {
  FieldReader read(decoder);
  auto schemaVersion = read.integer(kSchemaVersion);
  auto subscriptionIdentifier = read.string("subscriptionIdentifier");
  // The resource URI is kept as a plain string; nothing here checks it against the known resource
  // URIs.
  auto resourceURI = read.string("resourceURI");
  auto deadline = read.date("deadline");
  return read.make<MCPXPCSubscription>(schemaVersion, std::move(subscriptionIdentifier),
                                       std::move(resourceURI), deadline);
}

void MCPXPCCancellation::encode(ipc::Coder& coder) const {
  coder.encodeInteger(kSchemaVersion, schemaVersion_);
  coder.encodeString("requestIdentifier", requestIdentifier_);
}

std::shared_ptr<const MCPXPCCancellation> MCPXPCCancellation::decode(ipc::Decoder& decoder) {
  FieldReader read(decoder);
  auto schemaVersion = read.integer(kSchemaVersion);
  auto requestIdentifier = read.string("requestIdentifier");
  // A cancellation names only the request to cancel; an empty identifier is present and so still
  // decodes.
  return read.make<MCPXPCCancellation>(schemaVersion, std::move(requestIdentifier));
}

void MCPXPCEvent::encode(ipc::Coder& coder) const {
  coder.encodeInteger(kSchemaVersion, schemaVersion_);
  coder.encodeString("subscriptionIdentifier", subscriptionIdentifier_);
  coder.encodeBytes("payloadJSON", payloadJSON_);
}

std::shared_ptr<const MCPXPCEvent> MCPXPCEvent::decode(ipc::Decoder& decoder) {
  FieldReader read(decoder);
  auto schemaVersion = read.integer(kSchemaVersion);
  auto subscriptionIdentifier = read.string("subscriptionIdentifier");
  // An event's payload is required bytes, unlike a response's optional payload.
  auto payloadJSON = read.bytes("payloadJSON");
  return read.make<MCPXPCEvent>(schemaVersion, std::move(subscriptionIdentifier), std::move(payloadJSON));
}

void MCPXPCClose::encode(ipc::Coder& coder) const {
  coder.encodeInteger(kSchemaVersion, schemaVersion_);
  // The reason goes out as its case index widened to 64 bits, and decode narrows it back after a
  // range check.
  coder.encodeInteger("reason", static_cast<std::int64_t>(reason_));
  if (message_) coder.encodeString("message", *message_);
}

std::shared_ptr<const MCPXPCClose> MCPXPCClose::decode(ipc::Decoder& decoder) {
  FieldReader read(decoder);
  auto schemaVersion = read.integer(kSchemaVersion);
  // The case index as sent; an index that names no case is kept for the
  // codec to refuse, as long as it fits the enumeration's storage.
  const auto index = read.integer("reason");
  // Example: 3 passes even if no case is 3, while -1 or 256 marks the archive refused and make
  // returns null.
  if (index < 0 || index > std::numeric_limits<std::uint8_t>::max()) decoder.fail();
  // A close without a message key reads back as none, matching encode, which writes the key only
  // when a message exists.
  auto message = read.optionalString("message");
  // The cast is evaluated even after a refusal, but make then returns null before any object is
  // built.
  return read.make<MCPXPCClose>(schemaVersion, static_cast<MCPXPCCloseReason>(index), std::move(message));
}

}  // namespace orvane
