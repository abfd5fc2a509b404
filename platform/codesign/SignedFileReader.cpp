/*
 * Implements the reader over a borrowed descriptor: size comes from fstat, and reads and hashes go
 * to explicit offsets. readSignature chains size, trailer read, decode, locate and the two section
 * reads, and returns the first status that fails. Crypto exceptions are turned into OSStatus
 * values here, so no exception leaves the reader.
 */
#include "platform/codesign/SignedFileReader.h"

#include <sys/stat.h>

#include "platform/crypto/CryptoError.h"
#include "platform/support/FileRead.h"

namespace orvane::codesign {

OSStatus SignedFileReader::size(std::uint64_t& fileSize) const {
  struct stat status {};
  // Pipes, devices and directories count as read failures, so every later step works from a
  // regular file's size.
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return errSecIO;
  fileSize = static_cast<std::uint64_t>(status.st_size);
  return errSecSuccess;
}

OSStatus SignedFileReader::read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
  return support::readExactlyAt(fd_, offset, std::span(out, length)) ? errSecSuccess : errSecIO;
}

OSStatus SignedFileReader::readSignature(SignatureSections& sections) const {
  std::uint64_t fileSize = 0;
  if (const OSStatus status = size(fileSize); status != errSecSuccess) return status;
  // A file shorter than the trailer can't hold one, so it is unsigned, not unreadable.
  if (fileSize < SignatureTrailer::kSize) return errSecCSUnsigned;
  std::array<std::uint8_t, SignatureTrailer::kSize> tail{};
  // The trailer is the file's last kSize bytes; for a 1000-byte file, bytes 968 to 999.
  if (const OSStatus status = read(fileSize - tail.size(), tail.size(), tail.data()); status != errSecSuccess) {
    return status;
  }
  const std::optional<SignatureTrailer> trailer = SignatureTrailer::decode(tail);
  if (!trailer) return errSecCSUnsigned;
  SignatureLayout layout;
  if (const OSStatus status = SignatureLayout::locate(fileSize, *trailer, layout); status != errSecSuccess) {
    return status;
  }
  // Both lengths are bounded by the trailer's limits, so these allocations are small.
  std::vector<std::uint8_t> directory(layout.directoryLength);
  // An ad hoc signature has cmsLength 0, so this vector stays empty and its read asks for zero
  // bytes.
  std::vector<std::uint8_t> cms(layout.cmsLength);
  if (const OSStatus status = read(layout.directoryOffset, directory.size(), directory.data());
      status != errSecSuccess) {
    return status;
  }
  if (const OSStatus status = read(layout.cmsOffset, cms.size(), cms.data()); status != errSecSuccess) {
    return status;
  }
  // Written only after every read has succeeded, so a failing call leaves the caller's sections as
  // they were.
  sections.trailer = *trailer;
  sections.layout = layout;
  sections.directory = std::move(directory);
  sections.cms = std::move(cms);
  return errSecSuccess;
}

OSStatus SignedFileReader::sha256(std::uint64_t offset, std::uint64_t length, Sha256Digest& digest) const {
  try {
    digest = crypto::sha256OfFileRange(fd_, offset, length);
  } catch (const crypto::CryptoException& exception) {
    // Only an unreadable file counts as I/O. Any other crypto failure is internal.
    return exception.error() == crypto::CryptoError::fileUnreadable ? errSecIO : errSecCSInternalError;
  }
  return errSecSuccess;
}

OSStatus sha256Of(std::span<const std::uint8_t> bytes, Sha256Digest& digest) {
  try {
    digest = crypto::sha256(bytes);
  } catch (const crypto::CryptoException&) {
    // Hashing memory reads no file, so every failure here is the library's.
    return errSecCSInternalError;
  }
  return errSecSuccess;
}

}  // namespace orvane::codesign
