/*
 * Checks a code signature appended to a plain file. createWithPath and createWithOpenFile open or
 * duplicate the file once and wrap the descriptor in a FileStaticCode, so every later read uses
 * that same open file. checkValidity and copySigningInformation accept only these objects. They
 * read the signature sections with SignedFileReader, parse the CodeDirectory and, for validity,
 * verify the CMS blob against the trust anchors and compare the SHA-256 of the code bytes.
 * Verdicts are kept in a ValidationCache under the file's settled identity and reused while that
 * identity stays unchanged. All results are errSec OSStatus codes.
 */
#include "platform/codesign/AppendedSignatureService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/codesign/CmsSignature.h"
#include "platform/codesign/CodeDirectory.h"
#include "platform/codesign/SignedFileReader.h"
#include "platform/codesign/ValidationCache.h"

namespace orvane::codesign {
namespace {

// A code object of this service: the file opened once at creation, so that
// every later read sees the same file even if the path is replaced meanwhile.
class FileStaticCode final : public StaticCode {
 public:
  // openStatus is errSecIO and fd is -1 when open failed after stat had succeeded.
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
  // A null reference or an object from another service gives errSecCSInvalidObjectRef. A
  // FileStaticCode whose open failed returns its stored status, so that failure is reported on
  // first use.
  code = dynamic_cast<const FileStaticCode*>(staticCode.get());
  if (code == nullptr) return errSecCSInvalidObjectRef;
  return code->openStatus();
}

OSStatus stackedSignature(const SignedFileReader& reader, const SignatureLayout& layout, bool& stacked) {
  stacked = false;
  // Code shorter than the trailer magic cannot end with it, so it counts as not stacked.
  if (layout.codeLength < SignatureTrailer::kMagic.size()) return errSecSuccess;
  std::array<std::uint8_t, SignatureTrailer::kMagic.size()> tail{};
  if (const OSStatus status = reader.read(layout.codeLength - tail.size(), tail.size(), tail.data());
      status != errSecSuccess) {
    return status;
  }
  // Tests whether the signed code bytes themselves end with a signature trailer's magic, as they
  // do when a file carrying a signature is signed again.
  stacked = SignatureTrailer::endsWithMagic(tail);
  return errSecSuccess;
}

SigningInformation signingInformation(const CodeDirectory& directory, const Sha256Digest& unique,
                                      std::optional<std::string> team) {
  SigningInformation information;
  information.emplace(kSecCodeInfoIdentifier, directory.identifier);
  // The unique value is the SHA-256 of the raw code directory bytes, copied into a byte vector.
  information.emplace(kSecCodeInfoUnique, std::vector<std::uint8_t>(unique.begin(), unique.end()));
  if (team) information.emplace(kSecCodeInfoTeamIdentifier, std::move(*team));
  return information;
}

// The whole check of the file behind `fd`; on success also its signing
// information with the team identifier, read from the same bytes.
OSStatus validate(int fd, bool strict, const TrustAnchors& anchors, SigningInformation& information) {
  // The steps run in order, and each failing status is returned at once: read the sections, parse
  // the directory, run the strict-only checks, verify the CMS blob, hash the code bytes and
  // compare, then compute the unique digest.
  const SignedFileReader reader(fd);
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
    // Strict mode refuses a nonzero reserved trailer field and a stacked signature; non-strict
    // mode accepts both.
    if (sections.trailer.reserved != 0 || stacked) return errSecCSBadMainExecutable;
  }
  std::optional<std::string> team;
  // With no CMS blob, team stays none and only the code hash below is compared.
  if (!sections.cms.empty()) {
    if (const OSStatus status = CmsSignature::verify(sections.cms, sections.directory, anchors, team);
        status != errSecSuccess) {
      return status;
    }
  }
  Sha256Digest codeHash{};
  if (const OSStatus status = reader.sha256(0, sections.layout.codeLength, codeHash); status != errSecSuccess) {
    return status;
  }
  // The four-iterator std::equal also fails when the two digests differ in length.
  if (!std::equal(codeHash.begin(), codeHash.end(), directory.codeHash.begin(), directory.codeHash.end())) {
    return errSecCSSignatureFailed;
  }
  Sha256Digest unique{};
  if (const OSStatus status = sha256Of(sections.directory, unique); status != errSecSuccess) return status;
  information = signingInformation(directory, unique, std::move(team));
  return errSecSuccess;
}

}  // namespace

// A null cache is replaced by a private one, so cache_ is never null.
AppendedSignatureService::AppendedSignatureService(std::shared_ptr<ValidationCache> cache)
    : anchors_(TrustAnchors::compiledIn()),
      cache_(cache ? std::move(cache) : std::make_shared<ValidationCache>()) {}

AppendedSignatureService::AppendedSignatureService(std::string anchorsPath, std::shared_ptr<ValidationCache> cache)
    : anchors_(std::make_shared<const TrustAnchors>(std::move(anchorsPath))),
      cache_(cache ? std::move(cache) : std::make_shared<ValidationCache>()) {}

OSStatus AppendedSignatureService::createWithPath(const std::string& path, SecCSFlags flags,
                                                  StaticCodeRef& staticCode) const {
  // Only kSecCSDefaultFlags is accepted; any other bit gives errSecCSInvalidFlags.
  if (flags != kSecCSDefaultFlags) return errSecCSInvalidFlags;
  if (path.empty()) return errSecCSStaticCodeNotFound;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // ENOENT, ENOTDIR and ELOOP mean not found; any other stat failure is errSecIO.
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? errSecCSStaticCodeNotFound : errSecIO;
  }
  // Directories get errSecCSBadBundleFormat; FIFOs, devices and sockets get
  // errSecCSBadObjectFormat.
  if (S_ISDIR(status.st_mode)) return errSecCSBadBundleFormat;
  if (!S_ISREG(status.st_mode)) return errSecCSBadObjectFormat;

  // Non-blocking, so that a file swapped for a FIFO after the check can't stall us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // An open that fails after stat succeeded still yields a code object, carrying errSecIO, which
    // checkValidity and copySigningInformation then return.
    staticCode = std::make_shared<FileStaticCode>(path, -1, errSecIO);
    return errSecSuccess;
  }
  struct stat opened {};
  // The checks are repeated on the opened descriptor, because the path may have been replaced
  // between stat and open.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return errSecCSBadObjectFormat;
  }
  staticCode = std::make_shared<FileStaticCode>(path, fd, errSecSuccess);
  return errSecSuccess;
}

OSStatus AppendedSignatureService::createWithOpenFile(int descriptor, const std::string& path, SecCSFlags flags,
                                                      StaticCodeRef& staticCode) const {
  if (flags != kSecCSDefaultFlags) return errSecCSInvalidFlags;
  struct stat status {};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
    // A negative descriptor or EBADF means not found; any other fstat failure is errSecIO.
    return descriptor < 0 || errno == EBADF ? errSecCSStaticCodeNotFound : errSecIO;
  }
  if (S_ISDIR(status.st_mode)) return errSecCSBadBundleFormat;
  if (!S_ISREG(status.st_mode)) return errSecCSBadObjectFormat;
  // A duplicate shares the open file: the same bytes, read by offset, for as
  // long as the code object lives, whatever the caller does with its own.
  const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  // If duplication fails, errSecIO is returned and the caller's descriptor is left untouched.
  if (fd < 0) return errSecIO;
  staticCode = std::make_shared<FileStaticCode>(path, fd, errSecSuccess);
  return errSecSuccess;
}

OSStatus AppendedSignatureService::checkValidity(const StaticCodeRef& staticCode, SecCSFlags flags) const {
  // kSecCSStrictValidate is the only flag accepted.
  if ((flags & ~kSecCSStrictValidate) != 0) return errSecCSInvalidFlags;
  const bool strict = (flags & kSecCSStrictValidate) != 0;
  const FileStaticCode* code = nullptr;
  if (const OSStatus status = fileCode(staticCode, code); status != errSecSuccess) return status;

  // A file whose cache key is unchanged since it passed this check passes it again.
  const std::optional<FileIdentity> identity = cache_->settledIdentity(code->fd());
  if (identity) {
    // A strict pass satisfies both kinds of request; a non-strict pass satisfies only a non-strict
    // one.
    if (const auto verdict = cache_->find(*identity); verdict && (verdict->strict || !strict)) return errSecSuccess;
  }
  ValidationCache::Verdict verdict{.strict = strict, .information = {}};
  const OSStatus status = validate(code->fd(), strict, *anchors_, verdict.information);
  // Kept only when the file was the same all through the check.
  if (status == errSecSuccess && identity &&
      cache_->settledIdentity(code->fd()) == identity) {
    cache_->remember(*identity, std::move(verdict));
  }
  return status;
}

OSStatus AppendedSignatureService::copySigningInformation(const StaticCodeRef& staticCode, SecCSFlags flags,
                                                          SigningInformation& information) const {
  if ((flags & ~kSecCSSigningInformation) != 0) return errSecCSInvalidFlags;
  const FileStaticCode* code = nullptr;
  if (const OSStatus status = fileCode(staticCode, code); status != errSecSuccess) return status;

  // What a check of the file found, while its cache key is unchanged.
  if (const auto identity = cache_->settledIdentity(code->fd())) {
    if (auto verdict = cache_->find(*identity)) {
      // The cached information includes the team identifier; without kSecCSSigningInformation it
      // is removed, matching the uncached path below.
      if ((flags & kSecCSSigningInformation) == 0) verdict->information.erase(kSecCodeInfoTeamIdentifier);
      information = std::move(verdict->information);
      return errSecSuccess;
    }
  }
  SignatureSections sections;
  const OSStatus read = SignedFileReader(code->fd()).readSignature(sections);
  // An unsigned file is not an error here: the result is empty information with success.
  if (read == errSecCSUnsigned) {
    information.clear();
    return errSecSuccess;
  }
  if (read != errSecSuccess) return read;
  CodeDirectory directory;
  // Parsed in non-strict mode, and this path neither verifies the CMS blob nor compares the code
  // hash.
  if (const OSStatus status = CodeDirectory::parse(sections.directory, false, directory);
      status != errSecSuccess) {
    return status;
  }
  Sha256Digest unique{};
  if (const OSStatus status = sha256Of(sections.directory, unique); status != errSecSuccess) return status;

  std::optional<std::string> team;
  // The team identifier is read only when kSecCSSigningInformation is set and a CMS blob is
  // present.
  if ((flags & kSecCSSigningInformation) != 0 && !sections.cms.empty()) {
    if (const OSStatus status = CmsSignature::teamIdentifier(sections.cms, team); status != errSecSuccess) {
      return status;
    }
  }
  information = signingInformation(directory, unique, std::move(team));
  return errSecSuccess;
}

}  // namespace orvane::codesign
