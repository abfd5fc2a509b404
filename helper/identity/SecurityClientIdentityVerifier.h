// Identifies an executable on disk by its static code signature: path, team,
// signing identifier, code hash and enclosing app bundle. The helper's
// MCPExecutableIdentityVerifying; the parent process identity calls it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/MCPExecutableIdentityVerifying.h"
#include "platform/codesign/StaticCode.h"

namespace orvane {

// Stateless apart from the code-signature service; reentrant. Each call
// blocks on reading the file and its signature.
class SecurityClientIdentityVerifier final : public MCPExecutableIdentityVerifying {
 public:
  // Checks signatures against the trust anchors fixed when the project was configured.
  SecurityClientIdentityVerifier();
  // Checks signatures with `codeService` (tests put a scripted service here).
  explicit SecurityClientIdentityVerifier(std::shared_ptr<const codesign::StaticCodeService> codeService);

  // Throws SecurityClientIdentityVerifierError. The record's path is the
  // given one with symbolic links resolved and standardised; a file that
  // can't be read fails even when its signature is valid.
  MCPCodeIdentity identity(const std::string& executablePath) override;

 private:
  // Signing information of valid code, or none when it can't be read.
  std::optional<codesign::SigningInformation> signingInformation(const codesign::StaticCodeRef& code) const;
  // Lower-case hex SHA-256 of the whole file. Throws unreadableExecutable.
  static std::string executableSHA256(const std::filesystem::path& executable);
  // Identifier of the nearest directory around the executable whose extension is "app".
  static std::optional<std::string> enclosingAppBundleIdentifier(const std::filesystem::path& executable);

  std::shared_ptr<const codesign::StaticCodeService> codeService_;
};

}  // namespace orvane
