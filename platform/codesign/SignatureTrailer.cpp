/*
 * Turns the 32-byte trailer into little-endian bytes and back, and derives each section's offset
 * from a trailer and the file's size. decode checks the magic before it reads any length. locate
 * then bounds those lengths and measures every section back from the end of the file.
 */
#include "platform/codesign/SignatureTrailer.h"

#include <algorithm>

namespace orvane::codesign {
namespace {

// Low byte first: 0x0102 gives out[0] = 0x02, out[1] = 0x01 and zeros in out[2] to out[7].
void putLittleEndian(std::uint64_t value, std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t getLittleEndian(const std::uint8_t* in) {
  std::uint64_t value = 0;
  // Starts at the most significant byte in[7] and shifts each lower byte in, undoing
  // putLittleEndian.
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

std::array<std::uint8_t, SignatureTrailer::kSize> SignatureTrailer::encode() const {
  std::array<std::uint8_t, kSize> bytes{};
  putLittleEndian(directoryLength, bytes.data());
  putLittleEndian(cmsLength, bytes.data() + 8);
  putLittleEndian(reserved, bytes.data() + 16);
  std::copy(kMagic.begin(), kMagic.end(), bytes.begin() + 24);
  return bytes;
}

std::optional<SignatureTrailer> SignatureTrailer::decode(std::span<const std::uint8_t, kSize> bytes) {
  // Bytes without the magic mean no signature rather than a bad one; the reader reports that as
  // unsigned.
  if (!endsWithMagic(bytes)) return std::nullopt;
  SignatureTrailer trailer;
  trailer.directoryLength = getLittleEndian(bytes.data());
  trailer.cmsLength = getLittleEndian(bytes.data() + 8);
  trailer.reserved = getLittleEndian(bytes.data() + 16);
  return trailer;
}

bool SignatureTrailer::endsWithMagic(std::span<const std::uint8_t> tail) {
  return tail.size() >= kMagic.size() &&
         std::equal(kMagic.begin(), kMagic.end(), tail.end() - kMagic.size());
}

OSStatus SignatureLayout::locate(std::uint64_t fileSize, const SignatureTrailer& trailer,
                                 SignatureLayout& layout) {
  // Each length is bounded first, so the sums below can't overflow.
  if (trailer.directoryLength == 0 || trailer.directoryLength > SignatureTrailer::kMaxDirectoryLength ||
      trailer.cmsLength > SignatureTrailer::kMaxCmsLength || fileSize < SignatureTrailer::kSize) {
    return errSecCSBadObjectFormat;
  }
  // With a 100-byte directory, no CMS (ad hoc) and a 1000-byte file, the signature is 132 bytes,
  // the code is bytes 0 to 867, the directory starts at 868 and the trailer at 968.
  const std::uint64_t signatureLength = trailer.directoryLength + trailer.cmsLength + SignatureTrailer::kSize;
  // Sections that claim more bytes than the file holds would make codeLength wrap below zero.
  if (signatureLength > fileSize) return errSecCSBadObjectFormat;
  layout.codeLength = fileSize - signatureLength;
  layout.directoryOffset = layout.codeLength;
  layout.directoryLength = trailer.directoryLength;
  layout.cmsOffset = layout.directoryOffset + trailer.directoryLength;
  layout.cmsLength = trailer.cmsLength;
  return errSecSuccess;
}

}  // namespace orvane::codesign
