// The crypto layer's failures: one enumeration, thrown inside CryptoException.
// Callers map them to their own errors where they leave their component.
#pragma once

#include <exception>

namespace orvane::crypto {

enum class CryptoError {
  invalidKeyLength,        // a raw private key that is not exactly 32 bytes
  invalidPrivateKey,       // a scalar of zero or not below the group order
  invalidPublicKey,        // not a 65-byte uncompressed point on P-256
  keyGenerationFailed,     // the library could not make a key
  signingFailed,           // the library could not sign
  fileUnreadable,          // a file to hash could not be opened or read to its end
  randomGenerationFailed,  // the random generator failed; the buffer is zeroed
  libraryFailure,          // any other failure inside the crypto library
};

const char* describe(CryptoError error);

class CryptoException : public std::exception {
 public:
  explicit CryptoException(CryptoError error) : error_(error) {}
  CryptoError error() const { return error_; }
  const char* what() const noexcept override { return describe(error_); }

 private:
  CryptoError error_;
};

}  // namespace orvane::crypto
