// A P-256 public key in the 65-byte ANSI X9.63 uncompressed form, and ECDSA
// (SHA-256, DER) signature verification. Immutable; copies share the key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>


typedef struct evp_pkey_st EVP_PKEY;

namespace orvane::crypto {

class P256PublicKey {
 public:
  static constexpr std::size_t x963Size = 65;
  using X963 = std::array<std::uint8_t, x963Size>;

  // 0x04, X, Y: a point on the curve. Throws CryptoException(invalidPublicKey).
  static P256PublicKey fromX963(std::span<const std::uint8_t> bytes);

  const X963& x963Representation() const { return x963_; }

  // Whether derSignature is a valid ECDSA signature of SHA-256(message).
  // A malformed signature is simply not valid.
  bool isValidSignature(std::span<const std::uint8_t> derSignature, std::span<const std::uint8_t> message) const;

 private:
  P256PublicKey(std::shared_ptr<EVP_PKEY> key, const X963& x963) : key_(std::move(key)), x963_(x963) {}

  std::shared_ptr<EVP_PKEY> key_;
  X963 x963_;
};

}  // namespace orvane::crypto
