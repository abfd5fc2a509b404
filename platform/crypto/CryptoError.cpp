/*
 * Maps each CryptoError to a fixed English message, which CryptoException::what returns.
 */
#include "platform/crypto/CryptoError.h"

namespace orvane::crypto {

const char* describe(CryptoError error) {
  switch (error) {
    case CryptoError::invalidKeyLength:
      return "A raw P-256 private key must be exactly 32 bytes.";
    case CryptoError::invalidPrivateKey:
      return "The bytes are not a valid P-256 private scalar.";
    case CryptoError::invalidPublicKey:
      return "The bytes are not an uncompressed P-256 public key.";
    case CryptoError::keyGenerationFailed:
      return "A P-256 key could not be generated.";
    case CryptoError::signingFailed:
      return "The message could not be signed.";
    case CryptoError::fileUnreadable:
      return "The file could not be read.";
    case CryptoError::randomGenerationFailed:
      return "Random bytes could not be generated.";
    case CryptoError::libraryFailure:
      return "The crypto library failed.";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "The crypto operation failed.";
}

}  // namespace orvane::crypto
