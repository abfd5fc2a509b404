/*
 * Computes SHA-256 through one OpenSSL digest fetched once per process. Each Sha256Hasher owns its
 * own digest context, initialised in the constructor, fed by update and finalised by finish.
 * sha256OfFile opens the path, checks it is a regular file, and hands its descriptor and size to
 * sha256OfFileRange, which reads fixed-size chunks into a hasher.
 */
#include "platform/crypto/Sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/support/FileRead.h"

namespace orvane::crypto {

namespace {

// Files are hashed through a buffer of at most this size.
constexpr std::size_t kReadChunk = 256 * 1024;

// Closes the descriptor when the scope ends, including when a throw leaves it.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// SHA-256 fetched once for the process: an implicit fetch on every init
// takes the library's shared locks, which contend when many threads hash.
// Null when the library can't provide it; every hasher then fails.
const EVP_MD* sha256Algorithm() {
  static const openssl::MdPtr algorithm{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
  return algorithm.get();
}

}  // namespace

struct Sha256Hasher::Context {
  openssl::MdCtxPtr digest{EVP_MD_CTX_new()};
};

Sha256Hasher::Sha256Hasher() : context_(std::make_unique<Context>()) {
  const EVP_MD* algorithm = sha256Algorithm();
  if (algorithm == nullptr || !context_->digest ||
      EVP_DigestInit_ex(context_->digest.get(), algorithm, nullptr) != 1) {
    throw CryptoException(CryptoError::libraryFailure);
  }
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
  // Empty input is skipped, so the library never receives a possibly null pointer.
  if (!bytes.empty() && EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size()) != 1) {
    throw CryptoException(CryptoError::libraryFailure);
  }
}

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->digest.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw CryptoException(CryptoError::libraryFailure);
  }
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Sha256Digest sha256OfFile(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which S_ISREG then refuses.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat status {};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    throw CryptoException(CryptoError::fileUnreadable);
  }
  // The size at fstat time is what gets hashed; bytes appended later are ignored.
  return sha256OfFileRange(file.fd, 0, static_cast<std::uint64_t>(status.st_size));
}

Sha256Digest sha256OfFileRange(int fd, std::uint64_t offset, std::uint64_t length) {
  Sha256Hasher hasher;
  // The buffer holds at most 256 KiB, so a 600 KiB range reads 256, 256 and 88 KiB. A length of
  // zero reads nothing and returns the empty-input digest.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, length)));
  while (length > 0) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length));
    const std::span part = std::span(chunk).first(size);
    if (!support::readExactlyAt(fd, offset, part)) throw CryptoException(CryptoError::fileUnreadable);
    hasher.update(part);
    offset += part.size();
    length -= part.size();
  }
  return hasher.finish();
}

}  // namespace orvane::crypto
