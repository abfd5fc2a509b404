// What the helper knows of an executable from its static code signature on
// disk. Made by the executable identity verifier; read by the client credentials.
#pragma once

#include <optional>
#include <string>

namespace orvane {

struct MCPCodeIdentity {
  std::string executablePath;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> teamIdentifier;
  std::optional<std::string> signingIdentifier;
  std::optional<std::string> codeHash;
  bool isTeamSigned = false;

  friend bool operator==(const MCPCodeIdentity&, const MCPCodeIdentity&) = default;
};

}  // namespace orvane
