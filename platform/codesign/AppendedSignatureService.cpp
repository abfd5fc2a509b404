#include "platform/codesign/AppendedSignatureService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/codesign/CmsSignature.h"
#include "platform/codesign/CodeDirectory.h"
#include "platform/codesign/SignedFileReader.h"

#ifndef ORVANE_CODESIGN_ANCHORS_PATH
#error "ORVANE_CODESIGN_ANCHORS_PATH must name the trust anchors' PEM file"
#endif

namespace orvane::codesign {
namespace {

// A code object of this service: the file opened once at creation, so that
// every later read sees the same file even if the path is replaced meanwhile.
class FileStaticCode final : public StaticCode {
 public:
  FileStaticCode(std::string path, int fd, OSStatus openStatus)
      : StaticCode(std::move(path)), fd_(fd), openStatus_(openStatus) {}
  ~FileStaticCode() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }
  OSStatus openStatus() const { return openStatus_; }

 private:
  int fd_;
  OSStatus openStatus_;
};

// The service's own code object, or the status that refuses it.
OSStatus fileCode(const StaticCodeRef& staticCode, const FileStaticCode*& code) {
  code = dynamic_cast<const FileStaticCode*>(staticCode.get());
  if (code == nullptr) return errSecCSInvalidObjectRef;
  return code->openStatus();
}

OSStatus stackedSignature(const SignedFileReader& reader, const SignatureLayout& layout, bool& stacked) {
  stacked = false;
  if (layout.codeLength < SignatureTrailer::kMagic.size()) return errSecSuccess;
  std::array<std::uint8_t, SignatureTrailer::kMagic.size()> tail{};
  if (const OSStatus status = reader.read(layout.codeLength - tail.size(), tail.size(), tail.data());
      status != errSecSuccess) {
    return status;
  }
  stacked = SignatureTrailer::endsWithMagic(tail);
  return errSecSuccess;
}

}  // namespace

AppendedSignatureService::AppendedSignatureService(std::string anchorsPath)
    : anchors_(std::make_shared<const TrustAnchors>(std::move(anchorsPath))) {}

std::string AppendedSignatureService::defaultTrustAnchorsPath() { return ORVANE_CODESIGN_ANCHORS_PATH; }

OSStatus AppendedSignatureService::createWithPath(const std::string& path, SecCSFlags flags,
                                                  StaticCodeRef& staticCode) const {
  if (flags != kSecCSDefaultFlags) return errSecCSInvalidFlags;
  if (path.empty()) return errSecCSStaticCodeNotFound;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? errSecCSStaticCodeNotFound : errSecIO;
  }
  if (S_ISDIR(status.st_mode)) return errSecCSBadBundleFormat;
  if (!S_ISREG(status.st_mode)) return errSecCSBadObjectFormat;

  // Non-blocking, so that a file swapped for a FIFO after the check can't stall us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    staticCode = std::make_shared<FileStaticCode>(path, -1, errSecIO);
    return errSecSuccess;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return errSecCSBadObjectFormat;
  }
  staticCode = std::make_shared<FileStaticCode>(path, fd, errSecSuccess);
  return errSecSuccess;
}

OSStatus AppendedSignatureService::checkValidity(const StaticCodeRef& staticCode, SecCSFlags flags) const {
  if ((flags & ~kSecCSStrictValidate) != 0) return errSecCSInvalidFlags;
  const bool strict = (flags & kSecCSStrictValidate) != 0;
  const FileStaticCode* code = nullptr;
  if (const OSStatus status = fileCode(staticCode, code); status != errSecSuccess) return status;

  const SignedFileReader reader(code->fd());
  SignatureSections sections;
  if (const OSStatus status = reader.readSignature(sections); status != errSecSuccess) return status;
  CodeDirectory directory;
  if (const OSStatus status = CodeDirectory::parse(sections.directory, strict, directory);
      status != errSecSuccess) {
    return status;
  }
  if (strict) {
    bool stacked = false;
    if (const OSStatus status = stackedSignature(reader, sections.layout, stacked); status != errSecSuccess) {
      return status;
    }
    if (sections.trailer.reserved != 0 || stacked) return errSecCSBadMainExecutable;
  }
  if (!sections.cms.empty()) {
    if (const OSStatus status = CmsSignature::verify(sections.cms, sections.directory, *anchors_);
        status != errSecSuccess) {
      return status;
    }
  }
  Sha256Digest codeHash{};
  if (const OSStatus status = reader.sha256(0, sections.layout.codeLength, codeHash); status != errSecSuccess) {
    return status;
  }
  if (!std::equal(codeHash.begin(), codeHash.end(), directory.codeHash.begin(), directory.codeHash.end())) {
    return errSecCSSignatureFailed;
  }
  return errSecSuccess;
}

OSStatus AppendedSignatureService::copySigningInformation(const StaticCodeRef& staticCode, SecCSFlags flags,
                                                          SigningInformation& information) const {
  if ((flags & ~kSecCSSigningInformation) != 0) return errSecCSInvalidFlags;
  const FileStaticCode* code = nullptr;
  if (const OSStatus status = fileCode(staticCode, code); status != errSecSuccess) return status;

  SignatureSections sections;
  const OSStatus read = SignedFileReader(code->fd()).readSignature(sections);
  if (read == errSecCSUnsigned) {
    information.clear();
    return errSecSuccess;
  }
  if (read != errSecSuccess) return read;
  CodeDirectory directory;
  if (const OSStatus status = CodeDirectory::parse(sections.directory, false, directory);
      status != errSecSuccess) {
    return status;
  }
  Sha256Digest unique{};
  if (const OSStatus status = sha256Of(sections.directory, unique); status != errSecSuccess) return status;

  SigningInformation result;
  result.emplace(kSecCodeInfoIdentifier, directory.identifier);
  result.emplace(kSecCodeInfoUnique, std::vector<std::uint8_t>(unique.begin(), unique.end()));
  if ((flags & kSecCSSigningInformation) != 0 && !sections.cms.empty()) {
    std::optional<std::string> team;
    if (const OSStatus status = CmsSignature::teamIdentifier(sections.cms, team); status != errSecSuccess) {
      return status;
    }
    if (team) result.emplace(kSecCodeInfoTeamIdentifier, std::move(*team));
  }
  information = std::move(result);
  return errSecSuccess;
}

}  // namespace orvane::codesign
