#include "platform/crypto/Sha256.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/OpenSslHandles.h"

namespace orvane::crypto {

namespace {

// Each mapping covers at most this much of the file (a multiple of the page size).
constexpr std::size_t kMappingWindow = 8 * 1024 * 1024;

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct Sha256Hasher::Context {
  openssl::MdCtxPtr digest{EVP_MD_CTX_new()};
};

Sha256Hasher::Sha256Hasher() : context_(std::make_unique<Context>()) {
  if (!context_->digest || EVP_DigestInit_ex(context_->digest.get(), EVP_sha256(), nullptr) != 1) {
    throw CryptoException(CryptoError::libraryFailure);
  }
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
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
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat status {};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    throw CryptoException(CryptoError::fileUnreadable);
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  Sha256Hasher hasher;
  for (std::size_t offset = 0; offset < size;) {
    const std::size_t length = std::min(kMappingWindow, size - offset);
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.fd, static_cast<off_t>(offset));
    if (mapping == MAP_FAILED) throw CryptoException(CryptoError::fileUnreadable);
    ::madvise(mapping, length, MADV_SEQUENTIAL);
    try {
      hasher.update(std::span(static_cast<const std::uint8_t*>(mapping), length));
    } catch (...) {
      ::munmap(mapping, length);
      throw;
    }
    ::munmap(mapping, length);
    offset += length;
  }
  return hasher.finish();
}

}  // namespace orvane::crypto
