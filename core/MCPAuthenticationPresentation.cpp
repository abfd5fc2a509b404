/*
 * Builds the hello's JSON object with the code identity nested under "codeIdentity", then encodes
 * it to text and copies the bytes into Data.
 */
#include "core/MCPAuthenticationPresentation.h"

#include "platform/support/Base64.h"
#include "platform/support/JsonText.h"

namespace orvane {
namespace {

void setIfPresent(nlohmann::json& object, const char* key, const std::optional<std::string>& value) {
  // An absent value leaves the key out entirely rather than writing null.
  if (value) object[key] = *value;
}

}  // namespace

nlohmann::json MCPAuthenticationPresentation::jsonValue() const {
  // executablePath and isTeamSigned are always written; the four optional fields follow only when
  // set.
  nlohmann::json identity = {{"executablePath", codeIdentity.executablePath},
                             {"isTeamSigned", codeIdentity.isTeamSigned}};
  setIfPresent(identity, "bundleIdentifier", codeIdentity.bundleIdentifier);
  setIfPresent(identity, "teamIdentifier", codeIdentity.teamIdentifier);
  setIfPresent(identity, "signingIdentifier", codeIdentity.signingIdentifier);
  setIfPresent(identity, "codeHash", codeIdentity.codeHash);
  return {{"clientIdentifier", clientIdentifier},
          {"displayName", displayName},
          {"publicKey", support::base64Encode(publicKey)},
          {"codeIdentity", std::move(identity)}};
}

Data MCPAuthenticationPresentation::encodedJSON() const {
  const std::string text = support::encodeJsonText(jsonValue());
  return Data(text.begin(), text.end());
}

}  // namespace orvane
