#include "helper/identity/KeychainClientKeyStoreError.h"

#include "helper/identity/KeychainClientKeyStore.h"
#include "platform/keychain/KeychainStatus.h"

namespace orvane {

std::string KeychainClientKeyStoreError::cause() const {
  switch (kind()) {
    case Case::keychain:
      switch (status()) {
        case keychain::statusInteractionNotAllowed:
          return "the keyring is locked; unlock it (logging in to the desktop session usually does) and try again";
        case keychain::statusNotAvailable:
          return "no Secret Service answered on the session bus (is a keyring such as gnome-keyring running in "
                 "this login session?)";
        default:
          return "the Secret Service failed (status " + std::to_string(status()) + ")";
      }
    case Case::invalidClientIdentifier:
      return "the MCP client's identifier cannot name a keyring item";
    case Case::invalidStoredPrivateKey:
      return "the keyring item of this MCP client's signing key (service \"" +
             std::string(KeychainClientKeyStore::service) +
             "\") holds no valid key; remove the item to have a new key made, then approve the client again";
  }
  return what();
}

}  // namespace orvane
