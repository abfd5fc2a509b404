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

class Sha256Context {
 public:
  Sha256Context() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw CryptoException(CryptoError::libraryFailure);
    }
  }
  void update(const void* data, std::size_t size) {
    if (size != 0 && EVP_DigestUpdate(context_.get(), data, size) != 1) {
      throw CryptoException(CryptoError::libraryFailure);
    }
  }
  Sha256Digest finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size()) {
      throw CryptoException(CryptoError::libraryFailure);
    }
    return digest;
  }

 private:
  detail::MdCtxPtr context_;
};

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Context context;
  context.update(bytes.data(), bytes.size());
  return context.finish();
}

Sha256Digest sha256OfFile(const std::filesystem::path& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat status {};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    throw CryptoException(CryptoError::fileUnreadable);
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  Sha256Context context;
  for (std::size_t offset = 0; offset < size;) {
    const std::size_t length = std::min(kMappingWindow, size - offset);
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.fd, static_cast<off_t>(offset));
    if (mapping == MAP_FAILED) throw CryptoException(CryptoError::fileUnreadable);
    ::madvise(mapping, length, MADV_SEQUENTIAL);
    try {
      context.update(mapping, length);
    } catch (...) {
      ::munmap(mapping, length);
      throw;
    }
    ::munmap(mapping, length);
    offset += length;
  }
  return context.finish();
}

}  // namespace orvane::crypto
