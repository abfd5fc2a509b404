// What the app reads of the presentation JSON in a client's hello: who the
// client says it is and the public key it will prove. Made by the connection
// that receives the hello.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "core/FoundationTypes.h"
#include "platform/crypto/P256PublicKey.h"

namespace orvane::app {

struct ClientPresentation {
  static constexpr std::size_t kMaximumIdentifierBytes = 128;
  static constexpr std::size_t kMaximumDisplayNameBytes = 256;

  std::string clientIdentifier;  // 1 to 128 printable ASCII characters, no blanks
  std::string displayName;       // UTF-8, at most 256 bytes
  crypto::P256PublicKey publicKey;

  // The presentation, or the reason it is refused. Members other than these
  // three (the code identity) are not read.
  static std::variant<ClientPresentation, std::string> parse(std::span<const std::uint8_t> json);
};

}  // namespace orvane::app
