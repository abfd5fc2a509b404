// A P-256 signing key (OpenSSL): import from and export to the 32-byte raw
// scalar, compact-representable generation, the X9.63 public key and ECDSA
// signatures over SHA-256 in DER. Move-only; the key store is its caller.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "platform/crypto/P256PublicKey.h"
#include "platform/crypto/SecureBytes.h"

namespace orvane::crypto {

class P256PrivateKey {
 public:
  static constexpr std::size_t rawSize = 32;

  // Exactly 32 bytes, big-endian, a scalar from 1 to the group order minus 1.
  // Throws CryptoException(invalidKeyLength or invalidPrivateKey).
  static P256PrivateKey fromRaw(std::span<const std::uint8_t> raw);

  // A new random key whose public point has the compact representation
  // (its Y is the smaller of Y and p - Y), so that X alone identifies it.
  // Throws CryptoException(keyGenerationFailed).
  static P256PrivateKey generate();

  // The 32-byte scalar, in memory from resource that is wiped on release.
  SecureBytes rawRepresentation(std::pmr::memory_resource* resource = std::pmr::get_default_resource()) const;

  const P256PublicKey::X963& x963PublicKey() const { return publicKey_; }
  P256PublicKey publicKey() const { return P256PublicKey::fromX963(publicKey_); }

  // The DER ECDSA signature of SHA-256(message). Throws CryptoException(signingFailed).
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;

  P256PrivateKey(P256PrivateKey&&) noexcept = default;
  P256PrivateKey& operator=(P256PrivateKey&&) noexcept = default;

 private:
  struct KeyDeleter {
    void operator()(EVP_PKEY* key) const;
  };
  using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

  P256PrivateKey(KeyPtr key, const P256PublicKey::X963& publicKey) : key_(std::move(key)), publicKey_(publicKey) {}

  KeyPtr key_;  // OpenSSL clears the scalar when it frees the key.
  P256PublicKey::X963 publicKey_;
};

}  // namespace orvane::crypto
