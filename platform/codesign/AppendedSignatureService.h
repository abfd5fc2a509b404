// The static code service over signatures appended to executable files (the
// layout of SignatureTrailer). Validity checks trust the anchors compiled into
// this library (or, for tests, those of one PEM file), loaded once per instance
// (at its first check); like the platform's, it remembers per file what a
// successful check found, while the file's identity, size and times stay the
// same (ValidationCache says exactly what that covers).
// Callers: the broker's peer validator, the helper's identity verifier, the signing tool.
#pragma once

#include <memory>
#include <string>

#include "platform/codesign/StaticCode.h"
#include "platform/codesign/TrustAnchors.h"

namespace orvane::codesign {

class ValidationCache;

// Holds its trust anchors and its cache, which lock for themselves: one
// instance and its code objects may be used from any thread.
class AppendedSignatureService final : public StaticCodeService {
 public:
  // Trusts the anchors compiled into this library. Without a cache, the
  // service makes one of its own.
  explicit AppendedSignatureService(std::shared_ptr<ValidationCache> cache = nullptr);
  // Trusts the anchors of the PEM file at `anchorsPath` instead.
  explicit AppendedSignatureService(std::string anchorsPath, std::shared_ptr<ValidationCache> cache = nullptr);

  // Refuses a missing path (errSecCSStaticCodeNotFound), a directory
  // (errSecCSBadBundleFormat) and other non-regular files. A file that exists
  // but can't be read still gives a code object; its checks then fail with errSecIO.
  OSStatus createWithPath(const std::string& path, SecCSFlags flags, StaticCodeRef& staticCode) const override;
  // Refuses a closed descriptor (errSecCSStaticCodeNotFound), a directory
  // (errSecCSBadBundleFormat) and other non-regular files. A descriptor not
  // open for reading gives a code object whose checks fail with errSecIO.
  OSStatus createWithOpenFile(int descriptor, const std::string& path, SecCSFlags flags,
                              StaticCodeRef& staticCode) const override;
  // Accepts kSecCSDefaultFlags and kSecCSStrictValidate. Strict also refuses
  // (errSecCSBadMainExecutable) a non-zero reserved trailer field, unknown code
  // directory fields, a non-canonical directory encoding, and code bytes that
  // themselves end with a signature trailer (a signature stacked on a signed file).
  OSStatus checkValidity(const StaticCodeRef& staticCode, SecCSFlags flags) const override;
  // Accepts kSecCSDefaultFlags and kSecCSSigningInformation. Gives the
  // identifier and unique hash; with kSecCSSigningInformation also the team
  // identifier when the signer's certificate has one. For a file that passed a
  // check and whose cache key is unchanged since, it gives what that check read.
  OSStatus copySigningInformation(const StaticCodeRef& staticCode, SecCSFlags flags,
                                  SigningInformation& information) const override;

 private:
  std::shared_ptr<const TrustAnchors> anchors_;
  std::shared_ptr<ValidationCache> cache_;
};

}  // namespace orvane::codesign
