// Reads the sections of a possibly signed file through an open descriptor,
// bounded by the file's size and the trailer's limits. Used by the signature
// service, the signer and fixture tools; never allocates more than a section's limit.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/codesign/CodeSignatureStatus.h"
#include "platform/codesign/SignatureTrailer.h"
#include "platform/crypto/Sha256.h"

namespace orvane::codesign {

struct SignatureSections {
  SignatureTrailer trailer;
  SignatureLayout layout;
  std::vector<std::uint8_t> directory;
  std::vector<std::uint8_t> cms;
};

using crypto::Sha256Digest;

class SignedFileReader {
 public:
  // The descriptor is borrowed; it must stay open while the reader is used.
  explicit SignedFileReader(int fd) : fd_(fd) {}

  // The file's size (errSecIO when it can't be read).
  OSStatus size(std::uint64_t& fileSize) const;
  // Locates and reads the signature: errSecCSUnsigned when there is no trailer,
  // errSecCSBadObjectFormat when its lengths don't fit, errSecIO on read failures.
  OSStatus readSignature(SignatureSections& sections) const;
  // Exactly `length` bytes at `offset` (errSecIO on a short read).
  OSStatus read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const;
  // SHA-256 of `length` bytes at `offset`, read in chunks (errSecIO when the
  // file can't be read that far, e.g. because it shrank).
  OSStatus sha256(std::uint64_t offset, std::uint64_t length, Sha256Digest& digest) const;

 private:
  int fd_;
};

// SHA-256 of bytes in memory (errSecCSInternalError when the crypto library fails).
OSStatus sha256Of(std::span<const std::uint8_t> bytes, Sha256Digest& digest);

}  // namespace orvane::codesign
