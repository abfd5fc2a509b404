/*
 * Signs one regular file by writing a signed copy beside it and renaming that copy over the
 * original. signFile resolves the path, opens and checks the file, and asks SignedFileReader for
 * any existing signature. copyCode then hashes the code bytes and copies them into a TemporaryFile
 * in one pass. The hash goes into a CodeDirectory, which is encoded, CMS-signed when an identity
 * is given, and followed by a SignatureTrailer that records both lengths. Until commit(), an
 * exception unlinks the temporary file, leaving the original unchanged.
 */
#include "platform/codesign/CodeSigner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/codesign/CodeDirectory.h"
#include "platform/codesign/CodeSignerError.h"
#include "platform/codesign/SignedFileReader.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Sha256.h"
#include "platform/support/UniqueFd.h"

namespace orvane::codesign {
namespace {

using Kind = CodeSignerError::Kind;

[[noreturn]] void failFile(const std::string& what, const std::filesystem::path& path, int error) {
  throw CodeSignerError(Kind::fileUnusable, what + " " + path.string() + ": " + std::strerror(error));
}

// A temporary file beside the target, removed unless it was renamed into place.
class TemporaryFile {
 public:
  // The file goes in the target's own directory so that the later rename stays on one filesystem.
  // For example, /opt/app/tool gives /opt/app/.tool.signing-XXXXXX, with mkostemp filling in the
  // X's.
  explicit TemporaryFile(const std::filesystem::path& target) {
    // Appended piece by piece: g++ 12 at -O3 misreads `"." + name` as an overlapping copy.
    std::string name(".");
    name += target.filename().string();
    name += ".signing-XXXXXX";
    std::string pattern = (target.parent_path() / name).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) failFile("can't create a temporary file beside", target, errno);
    path_ = pattern;
    fd_ = std::make_unique<support::UniqueFd>(fd);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // The result is ignored: a destructor has no way to report it.
  ~TemporaryFile() {
    if (!committed_) ::unlink(path_.c_str());
  }

  support::UniqueFd& descriptor() { return *fd_; }
  const std::filesystem::path& path() const { return path_; }
  void commit() { committed_ = true; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<support::UniqueFd> fd_;
  bool committed_ = false;
};

void writeAll(int fd, const std::uint8_t* bytes, std::size_t length, const std::filesystem::path& path) {
  // write may store fewer bytes than asked, so the loop carries on from where it stopped. A return
  // of 0 is reported as EIO so the loop can't spin forever.
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) failFile("can't write", path, written < 0 ? errno : EIO);
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Copies the code bytes into the temporary file and returns their SHA-256.
std::vector<std::uint8_t> copyCode(const SignedFileReader& reader, std::uint64_t length, int out,
                                   const std::filesystem::path& source, const std::filesystem::path& target) {
  try {
    crypto::Sha256Hasher hasher;
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (std::uint64_t offset = 0; offset < length;) {
      // The last piece may be short. For example, 100000 bytes are read as 65536 and then 34464.
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - offset));
      if (reader.read(offset, part, chunk.data()) != errSecSuccess) failFile("can't read", source, EIO);
      hasher.update(std::span(chunk.data(), part));
      // The bytes that are hashed are exactly the bytes written, so the digest describes the new
      // file's code.
      writeAll(out, chunk.data(), part, target);
      offset += part;
    }
    const crypto::Sha256Digest digest = hasher.finish();
    return std::vector<std::uint8_t>(digest.begin(), digest.end());
  } catch (const crypto::CryptoException&) {
    throw CodeSignerError(Kind::signingFailed, "can't hash the code");
  }
}

}  // namespace

void CodeSigner::signFile(const std::filesystem::path& path, const Options& options) {
  // Uses the same rule as CodeDirectory::parse, so a file can't be signed with an identifier that
  // a check would refuse.
  if (options.identifier.empty() || !isWellFormedUtf8(options.identifier)) {
    throw CodeSignerError(Kind::invalidIdentifier, "the identifier must be non-empty UTF-8 text");
  }
  std::error_code error;
  // Resolving symbolic links means the rename replaces the real file, not a link to it, and the
  // temporary file lands in the real file's directory.
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) failFile("can't find", path, error.value());

  // O_NONBLOCK keeps a FIFO or device from blocking the open before the regular-file check below
  // refuses it.
  support::UniqueFd source(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (source.get() < 0) failFile("can't open", target, errno);
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) failFile("can't read", target, errno);
  if (!S_ISREG(status.st_mode)) {
    throw CodeSignerError(Kind::fileUnusable, target.string() + " is not a regular file");
  }

  const SignedFileReader reader(source.get());
  std::uint64_t codeLength = static_cast<std::uint64_t>(status.st_size);
  SignatureSections sections;
  const OSStatus existing = reader.readSignature(sections);
  if (existing == errSecIO) failFile("can't read", target, EIO);
  // Any status other than Unsigned counts as an existing signature. Without `replace`, even a
  // malformed trailer gives alreadySigned; with it, only a well-formed layout can be stripped.
  if (existing != errSecCSUnsigned) {
    if (!options.replace) {
      throw CodeSignerError(Kind::alreadySigned, target.string() + " is already signed");
    }
    if (existing != errSecSuccess) {
      throw CodeSignerError(Kind::malformedSignature,
                            target.string() + " has a malformed signature that can't be replaced");
    }
    // Only the code before the old signature is copied, so the old directory, CMS blob and trailer
    // are dropped.
    codeLength = sections.layout.codeLength;
  }

  TemporaryFile temporary(target);
  const int out = temporary.descriptor().get();
  CodeDirectory directory;
  directory.identifier = options.identifier;
  directory.codeHash = copyCode(reader, codeLength, out, target, temporary.path());
  const std::vector<std::uint8_t> directoryBytes = directory.encode();
  const std::vector<std::uint8_t> cms =
      options.identity ? CmsSignature::sign(*options.identity, directoryBytes) : std::vector<std::uint8_t>{};
  SignatureTrailer trailer;
  trailer.directoryLength = directoryBytes.size();
  trailer.cmsLength = cms.size();
  const auto trailerBytes = trailer.encode();
  // Order: code, directory, CMS, then the trailer, which comes after the bytes whose lengths it
  // records.
  writeAll(out, directoryBytes.data(), directoryBytes.size(), temporary.path());
  writeAll(out, cms.data(), cms.size(), temporary.path());
  writeAll(out, trailerBytes.data(), trailerBytes.size(), temporary.path());

  // mkostemp creates the file with mode 0600, so the original's permission bits (setuid, setgid
  // and sticky included) are copied explicitly.
  if (::fchmod(out, status.st_mode & 07777) != 0) failFile("can't set the mode of", temporary.path(), errno);
  // The data is flushed before the rename, so the target's name never points at contents that
  // haven't reached the disk.
  if (::fsync(out) != 0) failFile("can't write", temporary.path(), errno);
  // The close result is checked because a write error may only be reported when the file is
  // closed.
  if (const int error = temporary.descriptor().close()) failFile("can't write", temporary.path(), error);
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) failFile("can't replace", target, errno);
  // After the rename the temporary name no longer exists; commit keeps the destructor from
  // unlinking it.
  temporary.commit();
  // Make the rename durable; the signed file is already in place if this fails.
  support::UniqueFd directoryFd(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directoryFd.get() >= 0) ::fsync(directoryFd.get());
}

}  // namespace orvane::codesign
