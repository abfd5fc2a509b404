/*
 * Turns each key store failure into one sentence for the user's diagnostics, chosen by the error's
 * case and, for keychain and keyCreationLock, by its status. The text names only the service, the
 * lock file and a numeric status or system message, never any key material.
 */
#include "helper/identity/KeychainClientKeyStoreError.h"

#include <cerrno>
#include <system_error>

#include "helper/identity/KeychainClientKeyStore.h"
#include "helper/identity/UserKeyCreationLock.h"
#include "platform/keychain/KeychainStatus.h"

namespace orvane {

std::string KeychainClientKeyStoreError::cause() const {
  switch (kind()) {
    case Case::keychain:
      // Two keychain statuses get their own advice; any other status is reported by its number.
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
    case Case::keyCreationLock:
      // ETIMEDOUT means another process held the lock for the whole wait. Any other errno means
      // the lock file itself is unusable, and the system's message for that errno is appended.
      if (status() == ETIMEDOUT) {
        return "another OrvaneMCP of this user held the lock for creating client keys (" +
               std::string(UserKeyCreationLock::fileName) +
               " in the runtime directory) longer than making a key takes; end any stopped OrvaneMCP and try again";
      }
      return "the lock for creating client keys (" + std::string(UserKeyCreationLock::fileName) +
             " in the runtime directory, $XDG_RUNTIME_DIR or /run/user/<uid>) cannot be opened as a regular file "
             "of this user: " +
             std::generic_category().message(status());
  }
  // Reached only for a case value outside the four enumerators, where the case's name from what()
  // is the best left to say.
  return what();
}

}  // namespace orvane
