// The CMS (PKCS#7) SignedData that signs a code directory: detached over the
// directory's bytes, carrying the signer's certificate chain. The signer's
// subject OU is the team identifier. Used by the signature service and the signer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/codesign/CodeSignatureStatus.h"
#include "platform/codesign/TrustAnchors.h"

namespace orvane::codesign {

// A signer: its certificate, the rest of its chain, and its private key.
class SigningIdentity {
 public:
  // `certificatePem` holds the signer's certificate first, then any intermediates.
  // Throws CodeSignerError(identityUnusable). Encrypted keys are refused, never prompted for.
  static SigningIdentity load(const std::filesystem::path& certificatePem,
                              const std::filesystem::path& keyPem);

  struct Material;
  const Material& material() const { return *material_; }

 private:
  explicit SigningIdentity(std::shared_ptr<const Material> material) : material_(std::move(material)) {}
  std::shared_ptr<const Material> material_;
};

class CmsSignature {
 public:
  // The DER SignedData over `directory`. Throws CodeSignerError(signingFailed).
  static std::vector<std::uint8_t> sign(const SigningIdentity& identity,
                                        std::span<const std::uint8_t> directory);

  // 0 when `cms` is a detached SignedData with one signer whose signature over
  // `directory` holds, whose chain leads to one of `anchors`, and whose
  // certificate allows code signing.
  static OSStatus verify(std::span<const std::uint8_t> cms, std::span<const std::uint8_t> directory,
                         const TrustAnchors& anchors);
  // The same, also giving the signer's team identifier (as teamIdentifier
  // would) from the one parse, when the signature holds.
  static OSStatus verify(std::span<const std::uint8_t> cms, std::span<const std::uint8_t> directory,
                         const TrustAnchors& anchors, std::optional<std::string>& team);

  // The signer certificate's subject OU, without verifying anything; none when
  // the subject has no OU or more than one. errSecCSSignatureNotVerifiable when
  // the blob or its signer can't be found.
  static OSStatus teamIdentifier(std::span<const std::uint8_t> cms, std::optional<std::string>& team);
};

}  // namespace orvane::codesign
