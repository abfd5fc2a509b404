// The client key store's own failures. Thrown by KeychainClientKeyStore and
// ClientPrivateKeyCredentialStore; the XPC client maps them to a protocol violation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/support/CaseError.h"

namespace orvane {

enum class KeychainClientKeyStoreErrorCase {
  keychain,                 // a keychain call returned a status the operation doesn't accept
  invalidClientIdentifier,  // blank after trimming, or longer than 256 characters
  invalidStoredPrivateKey,  // the stored item is no raw P-256 private key
};

// what() is the case's name, and for keychain its status, e.g. keychain(-25308).
// Equal: same case; for keychain also the same status.
class KeychainClientKeyStoreError
    : public support::CaseError<KeychainClientKeyStoreError, KeychainClientKeyStoreErrorCase> {
 public:
  static KeychainClientKeyStoreError keychain(std::int32_t status) { return {Case::keychain, "keychain", status}; }
  static KeychainClientKeyStoreError invalidClientIdentifier() {
    return {Case::invalidClientIdentifier, "invalidClientIdentifier"};
  }
  static KeychainClientKeyStoreError invalidStoredPrivateKey() {
    return {Case::invalidStoredPrivateKey, "invalidStoredPrivateKey"};
  }

  // The payload of keychain (a keychain status); 0 for the other cases.
  using CaseError::status;

  // What a user reads about it in the helper's diagnostics: a sentence that
  // names the keyring and what to do, never anything of a secret.
  std::string cause() const;

 private:
  using CaseError::CaseError;
};

}  // namespace orvane
