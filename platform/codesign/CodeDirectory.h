// The code directory: the signed record that names the code (identifier) and
// pins its bytes (SHA-256). Encoded as a canonical CBOR map; parsed strictly.
// Used by the signature service, the signer and test fixtures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/CodeSignatureStatus.h"

namespace orvane::codesign {

struct CodeDirectory {
  static constexpr std::uint64_t kVersion = 1;
  static constexpr std::uint64_t kHashTypeSha256 = 2;
  static constexpr std::size_t kSha256Length = 32;

  std::uint64_t version = kVersion;
  std::string identifier;
  std::uint64_t hashType = kHashTypeSha256;
  std::vector<std::uint8_t> codeHash;

  // The canonical encoding: a definite CBOR map with the keys "codeHash",
  // "hashType", "identifier", "version" in this order, shortest integer forms.
  std::vector<std::uint8_t> encode() const;

  // Parses a whole encoding. Always refused: anything but one CBOR map, tags,
  // duplicate keys, missing or mistyped fields, an empty or ill-formed
  // identifier, an unknown version or hash type, a hash of the wrong length.
  // With `strict`, also unknown keys and any encoding but the canonical one
  // (errSecCSBadMainExecutable).
  static OSStatus parse(std::span<const std::uint8_t> bytes, bool strict, CodeDirectory& directory);
};

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isWellFormedUtf8(std::string_view text);

}  // namespace orvane::codesign
