// How the helper introduces its MCP client to the app in the authentication
// hello. Made by the client credentials; encoded to JSON by the XPC client.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/FoundationTypes.h"
#include "core/MCPCodeIdentity.h"

namespace orvane {

struct MCPAuthenticationPresentation {
  std::string clientIdentifier;
  std::string displayName;
  Data publicKey;
  MCPCodeIdentity codeIdentity;

  // The JSON object: members named as the fields, the public key as Base64
  // text, absent optional fields left out.
  nlohmann::json jsonValue() const;
  // The JSON text of jsonValue() in the helper's own encoding. Throws
  // nlohmann::json::exception when a string is not valid UTF-8.
  Data encodedJSON() const;

  friend bool operator==(const MCPAuthenticationPresentation&,
                         const MCPAuthenticationPresentation&) = default;
};

}  // namespace orvane
