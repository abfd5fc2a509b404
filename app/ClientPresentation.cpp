/*
 * Checks a client's presentation JSON field by field and returns either the three values or the
 * first reason to refuse it, in the order identifier, display name, public key.
 */
#include "app/ClientPresentation.h"

#include <nlohmann/json.hpp>

#include "platform/support/Base64.h"
#include "platform/support/BoundedJson.h"

namespace orvane::app {

std::variant<ClientPresentation, std::string> ClientPresentation::parse(std::span<const std::uint8_t> bytes) {
  nlohmann::json json;
  try {
    json = support::parseBoundedJson(bytes);
  } catch (const support::BoundedJsonError& error) {
    // Only excessive nesting gets its own message; any other parse error leaves json null, which
    // the object check below refuses.
    if (error.kind() == support::BoundedJsonError::Case::nestedTooDeeply) {
      return std::string("The presentation is nested too deeply.");
    }
  }
  if (!json.is_object()) return std::string("The presentation is not a JSON object.");
  const auto text = [&](const char* key) -> const std::string* {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };

  const std::string* identifier = text("clientIdentifier");
  bool identifierValid = identifier && !identifier->empty() && identifier->size() <= kMaximumIdentifierBytes;
  for (std::size_t i = 0; identifierValid && i < identifier->size(); ++i) {
    const char c = (*identifier)[i];
    // Space, control characters, DEL and any byte of 0x80 or above fail, whether char is signed or
    // not.
    identifierValid = c > ' ' && c < 0x7F;
  }
  if (!identifierValid) {
    return std::string("The clientIdentifier must be 1 to 128 printable ASCII characters without blanks.");
  }
  const std::string* displayName = text("displayName");
  if (!displayName || displayName->size() > kMaximumDisplayNameBytes) {
    return std::string("The displayName must be a string of at most 256 bytes.");
  }
  const std::string* encodedKey = text("publicKey");
  // A missing or non-string publicKey and text that does not decode get the same message.
  const auto keyBytes = encodedKey ? support::base64Decode(*encodedKey) : std::nullopt;
  if (!keyBytes) return std::string("The publicKey must be Base64 text.");
  try {
    return ClientPresentation{*identifier, *displayName, crypto::P256PublicKey::fromX963(*keyBytes)};
  } catch (const std::exception&) {
    return std::string("The publicKey is not a P-256 public key in X9.63 form.");
  }
}

}  // namespace orvane::app
