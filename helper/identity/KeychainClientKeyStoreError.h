// The client key store's own failures. Thrown by KeychainClientKeyStore and
// ClientPrivateKeyCredentialStore; the XPC client maps them to a protocol violation.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace orvane {

class KeychainClientKeyStoreError : public std::exception {
 public:
  enum class Case {
    keychain,                 // a keychain call returned a status the operation doesn't accept
    invalidClientIdentifier,  // blank after trimming, or longer than 256 characters
    invalidStoredPrivateKey,  // the stored item is no raw P-256 private key
  };

  static KeychainClientKeyStoreError keychain(std::int32_t status) {
    return KeychainClientKeyStoreError(Case::keychain, status);
  }
  static KeychainClientKeyStoreError invalidClientIdentifier() {
    return KeychainClientKeyStoreError(Case::invalidClientIdentifier, 0);
  }
  static KeychainClientKeyStoreError invalidStoredPrivateKey() {
    return KeychainClientKeyStoreError(Case::invalidStoredPrivateKey, 0);
  }

  Case kind() const { return kind_; }
  // The payload of keychain (a keychain status); 0 for the other cases.
  std::int32_t status() const { return status_; }
  // The case's name, and for keychain its status, e.g. keychain(-25308).
  const char* what() const noexcept override { return description_.c_str(); }

  // Same case; for keychain also the same status.
  friend bool operator==(const KeychainClientKeyStoreError& a, const KeychainClientKeyStoreError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_;
  }

 private:
  KeychainClientKeyStoreError(Case kind, std::int32_t status);

  Case kind_;
  std::int32_t status_;
  std::string description_;
};

}  // namespace orvane
