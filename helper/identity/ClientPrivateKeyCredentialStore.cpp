/*
 * Keeps one secret item per account under a fixed service in a generic-password keychain, the
 * Secret Service by default. Reads go through secure bytes taken from the given memory resource,
 * writes add and fall back to update, and removal accepts a missing item. Any other unexpected
 * keychain status becomes KeychainClientKeyStoreError::keychain.
 */
#include "helper/identity/ClientPrivateKeyCredentialStore.h"

#include "helper/identity/KeychainClientKeyStoreError.h"
#include "platform/crypto/SecureBytes.h"
#include "platform/keychain/SecretServiceKeychain.h"

namespace orvane {

namespace {

// Items are readable after the first unlock, on this device only.
constexpr auto kAccessibility = keychain::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

}  // namespace

ClientPrivateKeyCredentialStore::ClientPrivateKeyCredentialStore(std::string service)
    : ClientPrivateKeyCredentialStore(std::move(service), std::make_shared<keychain::SecretServiceKeychain>()) {}

ClientPrivateKeyCredentialStore::ClientPrivateKeyCredentialStore(
    std::string service, std::shared_ptr<keychain::GenericPasswordKeychain> keychain,
    std::pmr::memory_resource* secretMemory)
    : service_(std::move(service)), keychain_(std::move(keychain)), secretMemory_(secretMemory) {}

std::optional<Data> ClientPrivateKeyCredentialStore::data(const std::string& account) {
  crypto::SecureBytes secret;  // wiped when it goes, on every path
  const keychain::KeychainStatus status = keychain_->copyMatching(query(account), secret, secretMemory_);
  // A missing item is an answer, not a failure, so callers can tell nothing stored from a keychain
  // error.
  if (status == keychain::statusItemNotFound) return std::nullopt;
  if (status != keychain::statusSuccess) throw KeychainClientKeyStoreError::keychain(status);
  return Data(secret.data(), secret.data() + secret.size());
}

void ClientPrivateKeyCredentialStore::setData(const Data& data, const std::string& account) {
  const keychain::KeychainStatus added = keychain_->add(query(account), data, kAccessibility);
  if (added == keychain::statusSuccess) return;
  // A second setData for the same account gets a duplicate from add and goes on to update; any
  // other add failure throws without trying the update.
  if (added != keychain::statusDuplicateItem) throw KeychainClientKeyStoreError::keychain(added);
  const keychain::KeychainStatus updated = keychain_->update(query(account), data, kAccessibility);
  if (updated != keychain::statusSuccess) throw KeychainClientKeyStoreError::keychain(updated);
}

void ClientPrivateKeyCredentialStore::removeData(const std::string& account) {
  const keychain::KeychainStatus status = keychain_->remove(query(account));
  // Item-not-found counts as done, so removing the same account twice does not throw.
  if (status != keychain::statusSuccess && status != keychain::statusItemNotFound) {
    throw KeychainClientKeyStoreError::keychain(status);
  }
}

}  // namespace orvane
