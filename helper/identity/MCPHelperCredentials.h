// The credentials of the MCP client that started the helper: its code
// identity, client identifier, display name and keychain-held signing key,
// worked out once on first use. The runtime creates one; the XPC client
// calls it through MCPXPCClientCredentialProviding, from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/MCPCodeIdentity.h"
#include "core/MCPCredentialStoring.h"
#include "helper/identity/KeychainClientKeyStore.h"
#include "helper/app-link/MCPXPCClientCredentialProviding.h"

namespace orvane {

class MCPHelperCredentials final : public MCPXPCClientCredentialProviding {
 public:
  // Where the client's code identity comes from; may throw.
  using ParentIdentity = std::function<MCPCodeIdentity()>;
  // Makes the item store that each resolution's key store uses.
  using CredentialStoreFactory = std::function<std::shared_ptr<MCPCredentialStoring>()>;

  struct ResolvedCredentials {
    std::shared_ptr<KeychainClientKeyStore> keyStore;
    MCPAuthenticationPresentation presentation;
  };

  static constexpr std::string_view clientIdentifierPrefix = "orvane-client-";
  static constexpr std::string_view fallbackDisplayName = "Local MCP client";

  // Keys live in the keychain, as items of KeychainClientKeyStore::service,
  // created under a UserKeyCreationLock.
  explicit MCPHelperCredentials(ParentIdentity parentIdentity);
  // Keys live in the stores that `credentialStores` makes, created under
  // `creationLock` (tests keep both in memory).
  MCPHelperCredentials(ParentIdentity parentIdentity, CredentialStoreFactory credentialStores,
                       std::shared_ptr<KeyCreationLocking> creationLock);

  MCPHelperCredentials(const MCPHelperCredentials&) = delete;
  MCPHelperCredentials& operator=(const MCPHelperCredentials&) = delete;

  // The identity of this process's parent, by its executable's code signature.
  // Throws ParentProcessIdentityError or SecurityClientIdentityVerifierError.
  static MCPCodeIdentity defaultParentIdentity();

  // The cached record, or a new one made under the lock and cached only when
  // every step succeeded. Throws what the parent identity or the key store throws.
  ResolvedCredentials resolvedCredentials();

  // "orvane-client-" + 64 lower-case hex digits: the SHA-256 of the identity's
  // elements joined with U+001F.
  static std::string clientIdentifier(const MCPCodeIdentity& identity);
  // The bundle identifier, else the executable's file name, else "Local MCP client".
  static std::string displayName(const MCPCodeIdentity& identity);

  MCPAuthenticationPresentation authenticationPresentation() override;
  // Resolves first when needed; signs under the key store's lock only.
  Data signature(const Data& transcript) override;

 private:
  const ParentIdentity parentIdentity_;
  const CredentialStoreFactory credentialStores_;
  const std::shared_ptr<KeyCreationLocking> creationLock_;
  // Guards resolved_; held for the whole of each resolution, and then only
  // to copy the record out. The key store's lock may be taken while it is
  // held (to read the public key), never the other way round.
  std::mutex lock_;
  std::optional<ResolvedCredentials> resolved_;
};

}  // namespace orvane
