// SHA-256 of bytes and of files (OpenSSL). For any caller, on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace orvane::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of bytes fed in pieces. Throws CryptoException(libraryFailure) when
// the crypto library fails. One hasher serves one digest; not for sharing across threads.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// The digest of a regular file's whole contents, as sha256OfFileRange reads
// them. Throws CryptoException(fileUnreadable) when the file cannot be opened,
// is not a regular file, or cannot be read to the size it had when opened.
Sha256Digest sha256OfFile(const std::filesystem::path& path);

// The digest of `length` bytes at `offset` of the open file `fd`, read in
// chunks (never mapped: a file that shrinks while it is read, as an updater
// rewriting it in place does, must be an error, not a signal). Throws
// CryptoException(fileUnreadable) when a read fails or the file ends first,
// CryptoException(libraryFailure) when the crypto library fails.
Sha256Digest sha256OfFileRange(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace orvane::crypto
