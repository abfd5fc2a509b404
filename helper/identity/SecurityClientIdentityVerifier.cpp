/*
 * Builds a code identity for an absolute executable path. The path is resolved and standardised,
 * must name an existing non-directory, and is opened through the static code service. Signing
 * information is read only when the signature checks valid. The file is always hashed. The code
 * hash is the signature's unique hash for team-signed code that has one, and otherwise the file's
 * hash. The bundle identifier comes from the nearest enclosing ".app" directory.
 */
#include "helper/identity/SecurityClientIdentityVerifier.h"

#include <system_error>
#include <variant>

#include "helper/identity/SecurityClientIdentityVerifierError.h"
#include "platform/bundle/Bundle.h"
#include "platform/codesign/AppendedSignatureService.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Sha256.h"
#include "platform/support/Hex.h"

namespace orvane {

namespace {

namespace fs = std::filesystem;
using Error = SecurityClientIdentityVerifierError;

// The path with its symbolic links resolved, then without "." and ".."
// segments. Resolution is best effort, as the platform's: what can't be
// resolved (a missing tail, a loop, a directory that can't be searched) stays
// as written and is only standardised.
fs::path resolvedStandardPath(const std::string& path) {
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists and appends the rest. On an error
  // or an empty result the written path is only normalised lexically, so "/a/./b/../c" becomes
  // "/a/c".
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error || resolved.empty()) resolved = fs::path(path).lexically_normal();
  return resolved;
}

template <typename T>
const T* valueOf(const codesign::SigningInformation& information, const char* key) {
  const auto entry = information.find(key);
  // Null both when the key is missing and when its value holds a type other than T.
  return entry == information.end() ? nullptr : std::get_if<T>(&entry->second);
}

std::optional<std::string> stringValue(const codesign::SigningInformation& information, const char* key) {
  const auto* value = valueOf<std::string>(information, key);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace

SecurityClientIdentityVerifier::SecurityClientIdentityVerifier()
    : SecurityClientIdentityVerifier(std::make_shared<codesign::AppendedSignatureService>()) {}

SecurityClientIdentityVerifier::SecurityClientIdentityVerifier(
    std::shared_ptr<const codesign::StaticCodeService> codeService)
    : codeService_(std::move(codeService)) {}

MCPCodeIdentity SecurityClientIdentityVerifier::identity(const std::string& executablePath) {
  // Relative paths are refused before any resolution, so the result never depends on the working
  // directory.
  if (!executablePath.starts_with('/')) throw Error::invalidExecutablePath();

  const fs::path executable = resolvedStandardPath(executablePath);
  std::error_code statusError;
  const fs::file_status status = fs::status(executable, statusError);
  // A status error, a missing file and a directory all give the same invalidExecutablePath.
  if (statusError || !fs::exists(status) || fs::is_directory(status)) throw Error::invalidExecutablePath();

  codesign::StaticCodeRef code;
  const codesign::OSStatus created =
      codeService_->createWithPath(executable.string(), codesign::kSecCSDefaultFlags, code);
  if (created != codesign::errSecSuccess) throw Error::securityFramework(created);
  // A success status that leaves no code object still fails, and is reported with the success
  // status itself.
  if (!code) throw Error::securityFramework(codesign::errSecSuccess);

  // An invalid signature is no failure: such code simply has no signing information.
  std::optional<codesign::SigningInformation> information;
  if (codeService_->checkValidity(code, codesign::kSecCSDefaultFlags) == codesign::errSecSuccess) {
    information = signingInformation(code);
  }

  // Every executable is hashed, so one that can't be read fails whatever its signature.
  const std::string fileHash = executableSHA256(executable);

  MCPCodeIdentity identity;
  identity.executablePath = executable.string();
  if (information) {
    identity.signingIdentifier = stringValue(*information, codesign::kSecCodeInfoIdentifier);
    identity.teamIdentifier = stringValue(*information, codesign::kSecCodeInfoTeamIdentifier);
  }
  // Team-signed needs valid signing information with both identifiers present and non-empty; a
  // valid signature without a team identifier counts as unsigned.
  identity.isTeamSigned = information && identity.teamIdentifier && !identity.teamIdentifier->empty() &&
                          identity.signingIdentifier && !identity.signingIdentifier->empty();
  const auto* uniqueHash =
      information ? valueOf<std::vector<std::uint8_t>>(*information, codesign::kSecCodeInfoUnique) : nullptr;
  // Unsigned code, and team-signed code whose information has no unique hash, use the file's
  // SHA-256 in lower-case hex.
  identity.codeHash = identity.isTeamSigned && uniqueHash ? support::lowerHex(*uniqueHash) : fileHash;
  identity.bundleIdentifier = enclosingAppBundleIdentifier(executable);
  return identity;
}

std::optional<codesign::SigningInformation> SecurityClientIdentityVerifier::signingInformation(
    const codesign::StaticCodeRef& code) const {
  codesign::SigningInformation information;
  if (codeService_->copySigningInformation(code, codesign::kSecCSSigningInformation, information) !=
      codesign::errSecSuccess) {
    // A failure to copy the information is treated as having no information, which makes the code
    // count as unsigned.
    return std::nullopt;
  }
  return information;
}

std::string SecurityClientIdentityVerifier::executableSHA256(const fs::path& executable) {
  try {
    return support::lowerHex(crypto::sha256OfFile(executable));
  } catch (const crypto::CryptoException&) {
    // Only crypto exceptions are mapped to unreadableExecutable; any other exception from hashing
    // passes unchanged.
    throw Error::unreadableExecutable();
  }
}

std::optional<std::string> SecurityClientIdentityVerifier::enclosingAppBundleIdentifier(const fs::path& executable) {
  // Climb from the executable's own directory; the root is never a bundle.
  for (fs::path directory = executable.parent_path(); directory.has_relative_path();
       directory = directory.parent_path()) {
    // The search stops at the first ".app" going up, so the innermost of nested bundles names the
    // identity. If that bundle can't be opened, the search ends with no identifier rather than
    // climbing further.
    if (directory.extension() == ".app") {
      const std::optional<bundle::Bundle> bundle = bundle::Bundle::open(directory);
      return bundle ? bundle->bundleIdentifier() : std::nullopt;
    }
  }
  // No ".app" ancestor below the root means no bundle identifier.
  return std::nullopt;
}

}  // namespace orvane
