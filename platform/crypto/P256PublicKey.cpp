/*
 * Validates and wraps a P-256 public point: fromX963 checks the 65-byte uncompressed form, imports
 * it through OpenSSL and keeps both the key and the bytes, and isValidSignature verifies against
 * that key. The key is held by a shared_ptr with EVP_PKEY_free as deleter, so copies share one
 * OpenSSL key.
 */
#include "platform/crypto/P256PublicKey.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <algorithm>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/OpenSslHandles.h"

namespace orvane::crypto {

using namespace openssl;

P256PublicKey P256PublicKey::fromX963(std::span<const std::uint8_t> bytes) {
  // The shape is checked before the library is used, so a compressed form starting 0x02 or 0x03 is
  // refused here.
  if (bytes.size() != x963Size || bytes[0] != POINT_CONVERSION_UNCOMPRESSED) {
    throw CryptoException(CryptoError::invalidPublicKey);
  }
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes.data(), bytes.size()) != 1) {
    throw CryptoException(CryptoError::libraryFailure);
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) {
    throw CryptoException(CryptoError::libraryFailure);
  }
  EVP_PKEY* raw = nullptr;
  int imported = EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get());
  // Owns whatever the import produced, so it is freed on every throwing path below.
  PkeyPtr key(raw);
  // The import decodes the point; the check also refuses the point at infinity.
  PkeyCtxPtr check(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  if (imported != 1 || !check || EVP_PKEY_public_check(check.get()) != 1) {
    ERR_clear_error();
    throw CryptoException(CryptoError::invalidPublicKey);
  }
  X963 x963{};
  std::copy(bytes.begin(), bytes.end(), x963.begin());
  return P256PublicKey(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free), x963);
}

bool P256PublicKey::isValidSignature(std::span<const std::uint8_t> derSignature,
                                     std::span<const std::uint8_t> message) const {
  static const std::uint8_t kNothing = 0;
  MdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) {
    ERR_clear_error();
    throw CryptoException(CryptoError::libraryFailure);
  }
  // Only 1 counts as valid: 0 for a wrong signature and negative results for malformed DER both
  // return false, and the error queue is cleared in each case. Empty spans get a dummy pointer.
  int verified = EVP_DigestVerify(context.get(), derSignature.empty() ? &kNothing : derSignature.data(),
                                  derSignature.size(), message.empty() ? &kNothing : message.data(), message.size());
  ERR_clear_error();
  return verified == 1;
}

}  // namespace orvane::crypto
