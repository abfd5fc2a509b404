// Custodian of one MCP client's P-256 signing key in the keychain: finds the
// key's item, creates the key on first use, and gives out only the public key
// and signatures. The client credentials create and call it; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/FoundationTypes.h"
#include "core/MCPClientPublicIdentity.h"
#include "core/MCPCredentialStoring.h"
#include "helper/identity/KeyCreationLocking.h"

namespace orvane::crypto {
class P256PrivateKey;
}

namespace orvane {

// No key is kept between operations: each reads the keychain item again and
// creates it when it is missing. Raw key bytes exist only during one
// operation and are zeroed before it returns, on every path.
//
// A missing key is created under the creation lock: an operation that finds
// no key takes it, reads again, and creates and stores a key only when there
// is still none, so that stores in other processes that take the same lock
// wait and then read that key. Finding a key takes no lock but lock_.
class KeychainClientKeyStore {
 public:
  // The keychain service of the helper's key items.
  static constexpr std::string_view service = "com.halvik.orvane.mcp.client-key";
  static constexpr std::string_view accountPrefix = "p256-signing-key.";
  // The longest client identifier, in user-perceived characters.
  static constexpr std::size_t maximumClientIdentifierLength = 256;

  // Test seam: sees each buffer that held raw key bytes just before it is
  // released, after the store has zeroed it. Must not throw.
  using RawKeyBufferObserver = std::function<void(std::span<const std::uint8_t>)>;

  // Never fails; every operation checks the identifier first. Every store
  // over the same items must take the same creation lock.
  KeychainClientKeyStore(std::shared_ptr<MCPCredentialStoring> credentials, std::string clientIdentifier,
                         std::shared_ptr<KeyCreationLocking> creationLock,
                         RawKeyBufferObserver rawKeyBufferObserver = {});
  // Over a ClientPrivateKeyCredentialStore of `service`, with a UserKeyCreationLock.
  explicit KeychainClientKeyStore(std::string clientIdentifier);

  KeychainClientKeyStore(const KeychainClientKeyStore&) = delete;
  KeychainClientKeyStore& operator=(const KeychainClientKeyStore&) = delete;

  // The key's 65-byte X9.63 public key, the key created first when there is
  // none. Throws KeychainClientKeyStoreError, or the credential store's errors unchanged.
  Data publicKey();
  // The DER ECDSA signature of SHA-256(transcript) with the client's key.
  // Throws as publicKey(), and the crypto layer's signing error unchanged.
  Data sign(const Data& transcript);
  // Client identifier, display name and publicKey().
  MCPClientPublicIdentity publicIdentity(const std::string& displayName);

  // The keychain account of a client's key: "p256-signing-key." + identifier.
  static std::string privateKeyCredentialKey(std::string_view clientIdentifier);

  const std::string& clientIdentifier() const { return clientIdentifier_; }

 private:
  // Throws invalidClientIdentifier. Caller holds lock_.
  void checkClientIdentifier() const;
  // Caller holds lock_.
  crypto::P256PrivateKey loadOrCreatePrivateKey();
  // The stored key, or none when there is no item. Throws
  // invalidStoredPrivateKey for an item that holds no key. Caller holds lock_.
  std::optional<crypto::P256PrivateKey> loadPrivateKey(const std::string& account);

  const std::shared_ptr<MCPCredentialStoring> credentials_;
  const std::string clientIdentifier_;
  const std::shared_ptr<KeyCreationLocking> creationLock_;
  const RawKeyBufferObserver rawKeyBufferObserver_;
  // Serialises the operations of this instance: held for the identifier
  // check, keychain access, key creation and the public key or signature
  // (creationLock_ is taken inside it, never the other way round).
  std::mutex lock_;
};

}  // namespace orvane
