// The fixed-size trailer that ends a signed file and where its sections lie:
// code bytes, code directory, CMS signature (empty for ad hoc), trailer.
// Used by the signature reader and the signer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/codesign/CodeSignatureStatus.h"

namespace orvane::codesign {

struct SignatureTrailer {
  // Layout, all little-endian: directory length (u64), CMS length (u64),
  // reserved (u64, written as 0), magic (8 bytes).
  static constexpr std::size_t kSize = 32;
  static constexpr std::array<std::uint8_t, 8> kMagic = {'O', 'r', 'v', 'C', 'S', 'i', 'g', 1};
  // Upper bounds that keep a reader from allocating what a forged trailer claims.
  static constexpr std::uint64_t kMaxDirectoryLength = 64 * 1024;
  static constexpr std::uint64_t kMaxCmsLength = 1024 * 1024;

  std::uint64_t directoryLength = 0;
  std::uint64_t cmsLength = 0;
  std::uint64_t reserved = 0;

  std::array<std::uint8_t, kSize> encode() const;
  // The trailer in these bytes, or none when they don't end with the magic.
  static std::optional<SignatureTrailer> decode(std::span<const std::uint8_t, kSize> bytes);
  // Whether the last bytes of `tail` are the magic.
  static bool endsWithMagic(std::span<const std::uint8_t> tail);
};

// Offsets of the sections in a signed file of a given size.
struct SignatureLayout {
  std::uint64_t codeLength = 0;
  std::uint64_t directoryOffset = 0;
  std::uint64_t directoryLength = 0;
  std::uint64_t cmsOffset = 0;
  std::uint64_t cmsLength = 0;

  // errSecCSBadObjectFormat when the trailer's lengths don't fit the file or the limits.
  static OSStatus locate(std::uint64_t fileSize, const SignatureTrailer& trailer,
                         SignatureLayout& layout);
};

}  // namespace orvane::codesign
