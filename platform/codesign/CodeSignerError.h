// The error of the signing side: loading a signing identity and signing a file.
// Thrown by SigningIdentity, CmsSignature::sign and CodeSigner; caught by the signing tool.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::codesign {

class CodeSignerError : public std::runtime_error {
 public:
  enum class Kind {
    invalidIdentifier,   // empty or not well-formed UTF-8
    identityUnusable,    // certificate or key can't be read, or they don't belong together
    fileUnusable,        // the file can't be read, written or replaced
    alreadySigned,       // the file carries a signature and replacing wasn't asked for
    malformedSignature,  // the file's old signature can't be located, so it can't be stripped
    signingFailed,       // the crypto library failed to make the signature
  };

  CodeSignerError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace orvane::codesign
