/*
 * Keeps a P-256 private key as an OpenSSL key together with a copy of its uncompressed public
 * point. fromRaw range-checks a 32-byte scalar, computes the point and imports both as a key pair.
 * generate draws keys until the point's Y is the smaller of Y and p - Y. rawRepresentation and
 * sign only read the stored key. Every failure surfaces as a CryptoException whose code names the
 * operation.
 */
#include "platform/crypto/P256PrivateKey.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/OpenSslHandles.h"

namespace orvane::crypto {

using namespace openssl;

namespace {

// Generation draws until the point is compact-representable; each draw
// succeeds with probability one half, so this bound is never reached in practice.
constexpr int kMaximumGenerationAttempts = 128;

GroupPtr p256Group() {
  GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) throw CryptoException(CryptoError::libraryFailure);
  return group;
}

// Whether Y (bytes 33 to 64 of the X9.63 form) is the smaller of Y and p - Y.
bool isCompactRepresentable(const P256PublicKey::X963& publicKey) {
  GroupPtr group = p256Group();
  BnCtxPtr context(BN_CTX_new());
  BignumPtr prime(BN_new());
  BignumPtr doubledY(BN_bin2bn(publicKey.data() + 33, 32, nullptr));
  // Only the prime p is requested, so the curve coefficient outputs are null. As a toy example, p
  // = 7 and Y = 3 give 2Y = 6 < 7, which is compact; Y = 4 gives 8, which is not compact, because
  // p - Y = 3 is smaller.
  if (!context || !prime || !doubledY ||
      EC_GROUP_get_curve(group.get(), prime.get(), nullptr, nullptr, context.get()) != 1 ||
      BN_lshift1(doubledY.get(), doubledY.get()) != 1) {
    throw CryptoException(CryptoError::libraryFailure);
  }
  return BN_cmp(doubledY.get(), prime.get()) < 0;  // 2Y < p, i.e. Y < p - Y (p is odd)
}

}  // namespace

void P256PrivateKey::KeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

P256PrivateKey P256PrivateKey::fromRaw(std::span<const std::uint8_t> raw) {
  // Checked before any library work, so a wrong length reports invalidKeyLength.
  if (raw.size() != rawSize) throw CryptoException(CryptoError::invalidKeyLength);

  GroupPtr group = p256Group();
  BnCtxPtr numbers(BN_CTX_secure_new());
  // Secure numbers: OpenSSL wipes them and the parameters built from them.
  BignumPtr scalar(BN_secure_new());
  if (!numbers || !scalar || BN_bin2bn(raw.data(), static_cast<int>(raw.size()), scalar.get()) == nullptr) {
    throw CryptoException(CryptoError::libraryFailure);
  }
  BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);
  // Zero, or any value at or above the group order, gives invalidPrivateKey. The constant-time
  // flag is already set for this comparison and for the multiplication below.
  if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    throw CryptoException(CryptoError::invalidPrivateKey);
  }

  PointPtr point(EC_POINT_new(group.get()));
  P256PublicKey::X963 publicKey{};
  // The point is the scalar times the generator, written as 0x04, X, Y in exactly 65 bytes. Unlike
  // generate(), an imported key's Y may be either root.
  if (!point || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, numbers.get()) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, publicKey.data(), publicKey.size(),
                         numbers.get()) != publicKey.size()) {
    throw CryptoException(CryptoError::libraryFailure);
  }

  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(), publicKey.size()) !=
          1) {
    throw CryptoException(CryptoError::libraryFailure);
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    // Frees any partly built key and clears the thread's error queue before throwing.
    EVP_PKEY_free(key);
    ERR_clear_error();
    throw CryptoException(CryptoError::libraryFailure);
  }
  return P256PrivateKey(KeyPtr(key), publicKey);
}

P256PrivateKey P256PrivateKey::generate() {
  for (int attempt = 0; attempt < kMaximumGenerationAttempts; ++attempt) {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    P256PublicKey::X963 publicKey{};
    std::size_t length = 0;
    if (!key ||
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(), publicKey.size(),
                                        &length) != 1 ||
        length != publicKey.size() || publicKey[0] != POINT_CONVERSION_UNCOMPRESSED) {
      ERR_clear_error();
      throw CryptoException(CryptoError::keyGenerationFailed);
    }
    // Only a non-compact point leads to another draw, and that key is freed when the iteration
    // ends. Any library failure above throws at once.
    if (isCompactRepresentable(publicKey)) return P256PrivateKey(std::move(key), publicKey);
  }
  throw CryptoException(CryptoError::keyGenerationFailed);
}

SecureBytes P256PrivateKey::rawRepresentation(std::pmr::memory_resource* resource) const {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
    BN_clear_free(raw);
    ERR_clear_error();
    throw CryptoException(CryptoError::libraryFailure);
  }
  BignumPtr scalar(raw);
  SecureBytes bytes(rawSize, resource);
  // Left-pads to 32 bytes, so a scalar below 2^248 gets a zero first byte. On a throw, bytes is
  // still wiped by its destructor.
  if (BN_bn2binpad(scalar.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(rawSize)) {
    throw CryptoException(CryptoError::libraryFailure);
  }
  return bytes;
}

std::vector<std::uint8_t> P256PrivateKey::sign(std::span<const std::uint8_t> message) const {
  static const std::uint8_t kNothing = 0;
  // An empty span may carry a null pointer, so a one-byte dummy is passed with length zero.
  const std::uint8_t* data = message.empty() ? &kNothing : message.data();
  MdCtxPtr context(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, data, message.size()) != 1) {
    ERR_clear_error();
    throw CryptoException(CryptoError::signingFailed);
  }
  // The first EVP_DigestSign, with no buffer, reports the largest signature size. The second
  // writes the DER signature and sets its real length, which can be shorter, hence the resize.
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, data, message.size()) != 1) {
    ERR_clear_error();
    throw CryptoException(CryptoError::signingFailed);
  }
  signature.resize(length);
  return signature;
}

}  // namespace orvane::crypto
