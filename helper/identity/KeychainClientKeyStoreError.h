// The client key store's own failures, its item store's and its creation
// lock's; the XPC client maps them to a protocol violation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/support/CaseError.h"

namespace orvane {

enum class KeychainClientKeyStoreErrorCase {
  keychain,                 // a keychain call returned a status the operation doesn't accept
  invalidClientIdentifier,  // blank after trimming, or longer than 256 characters
  invalidStoredPrivateKey,  // the stored item is no raw P-256 private key
  keyCreationLock,          // the lock for creating a missing key could not be had (an errno)
};

// what() is the case's name, and for keychain and keyCreationLock its status,
// e.g. keychain(-25308). Equal: same case and status.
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

  // ETIMEDOUT when another process held the lock for the whole wait, else
  // the errno that made its file unusable.
  static KeychainClientKeyStoreError keyCreationLock(int error) {
    return {Case::keyCreationLock, "keyCreationLock", error};
  }

  // The payload of keychain (a keychain status) and of keyCreationLock (an
  // errno); 0 for the other cases.
  using CaseError::status;

  // What a user reads about it in the helper's diagnostics: a sentence that
  // names the keyring and what to do, never anything of a secret.
  std::string cause() const;

 private:
  using CaseError::CaseError;
};

}  // namespace orvane
