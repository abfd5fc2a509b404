/*
 * Resolves the parent MCP client's credentials once. The parent's code identity becomes a hashed
 * client identifier and a display name, a key store over that identifier yields the public key,
 * and the whole record is cached under lock_. Later presentation calls return the cached record;
 * signing takes the cached key store and signs outside the credentials lock. A resolution that
 * throws caches nothing, so the next call starts over from the parent identity.
 */
#include "helper/identity/MCPHelperCredentials.h"

#include <span>
#include <vector>

#include "helper/identity/ClientPrivateKeyCredentialStore.h"
#include "helper/identity/ParentProcessIdentity.h"
#include "helper/identity/SecurityClientIdentityVerifier.h"
#include "helper/identity/UserKeyCreationLock.h"
#include "platform/crypto/Sha256.h"
#include "platform/process/ProcessInfo.h"
#include "platform/support/Hex.h"

namespace orvane {

namespace {

// The unit separator between identity elements keeps different element lists, such as "a"+"bc" and
// "ab"+"c", from joining to the same text, as long as no element itself holds this byte.
constexpr char kElementSeparator = '\x1F';

std::shared_ptr<MCPCredentialStoring> keychainItems() {
  return std::make_shared<ClientPrivateKeyCredentialStore>(std::string(KeychainClientKeyStore::service));
}

// The text after the last "/" that has any, ignoring trailing slashes.
std::string lastPathComponent(const std::string& path) {
  // For example, "/usr/bin/tool//" ends at the "l", and the slash before "tool" gives "tool";
  // "tool" with no slash is returned whole; "" or "///" give an empty string.
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  const std::size_t slash = path.rfind('/', end);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end + 1 - begin);
}

}  // namespace

MCPHelperCredentials::MCPHelperCredentials(ParentIdentity parentIdentity)
    : MCPHelperCredentials(std::move(parentIdentity), keychainItems, std::make_shared<UserKeyCreationLock>()) {}

MCPHelperCredentials::MCPHelperCredentials(ParentIdentity parentIdentity, CredentialStoreFactory credentialStores,
                                           std::shared_ptr<KeyCreationLocking> creationLock)
    : parentIdentity_(std::move(parentIdentity)),
      credentialStores_(std::move(credentialStores)),
      creationLock_(std::move(creationLock)) {}

MCPCodeIdentity MCPHelperCredentials::defaultParentIdentity() {
  SecurityClientIdentityVerifier verifier;
  return ParentProcessIdentity::capture(process::SystemProcessInfo::shared().parentProcessIdentifier(), verifier);
}

MCPHelperCredentials::ResolvedCredentials MCPHelperCredentials::resolvedCredentials() {
  std::lock_guard guard(lock_);
  // A cached record is returned as a copy that shares the same key store.
  if (resolved_) return *resolved_;

  MCPCodeIdentity identity = parentIdentity_();
  std::string identifier = clientIdentifier(identity);
  auto keyStore = std::make_shared<KeychainClientKeyStore>(credentialStores_(), identifier, creationLock_);
  std::string name = displayName(identity);
  // The public key is read before anything is cached, so a keychain failure here leaves resolved_
  // empty and the next call resolves again, calling parentIdentity_ anew.
  Data publicKey = keyStore->publicKey();  // takes the key store's lock inside this one

  resolved_ = ResolvedCredentials{
      std::move(keyStore),
      MCPAuthenticationPresentation{std::move(identifier), std::move(name), std::move(publicKey), std::move(identity)}};
  return *resolved_;
}

std::string MCPHelperCredentials::clientIdentifier(const MCPCodeIdentity& identity) {
  // Team-signed code is identified by its team, signing and bundle identifiers alone, so its
  // identifier does not change with the file's path or contents. Other code is identified by its
  // path and code hash, so any change to either gives a new identifier and so a new key. Absent
  // optional fields join as empty strings.
  const std::vector<std::string> elements =
      identity.isTeamSigned
          ? std::vector<std::string>{"signed", identity.teamIdentifier.value_or(""),
                                     identity.signingIdentifier.value_or(""), identity.bundleIdentifier.value_or("")}
          : std::vector<std::string>{"unsigned", identity.executablePath, identity.codeHash.value_or("")};
  // For example, unsigned "/bin/x" with code hash h joins to "unsigned", U+001F, "/bin/x", U+001F,
  // h.
  std::string joined = elements.front();
  for (std::size_t index = 1; index < elements.size(); ++index) {
    joined += kElementSeparator;
    joined += elements[index];
  }
  const auto digest = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
  // A SHA-256 digest is 32 bytes, so the result is the prefix plus 64 hex digits, well inside the
  // key store's 256-character limit.
  return std::string(clientIdentifierPrefix) + support::lowerHex(digest);
}

std::string MCPHelperCredentials::displayName(const MCPCodeIdentity& identity) {
  // An empty bundle identifier counts as none.
  if (identity.bundleIdentifier && !identity.bundleIdentifier->empty()) return *identity.bundleIdentifier;
  if (std::string fileName = lastPathComponent(identity.executablePath); !fileName.empty()) return fileName;
  return std::string(fallbackDisplayName);
}

MCPAuthenticationPresentation MCPHelperCredentials::authenticationPresentation() {
  return resolvedCredentials().presentation;
}

Data MCPHelperCredentials::signature(const Data& transcript) {
  // Only the key store is kept: signing runs after the credentials lock is released.
  const std::shared_ptr<KeychainClientKeyStore> keyStore = resolvedCredentials().keyStore;
  return keyStore->sign(transcript);
}

}  // namespace orvane
