// The helpers' KeyCreationLocking: one lock for every process of the user, a
// file lock in the user's runtime directory. The key stores of the
// keychain-backed credentials take it; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "helper/identity/KeyCreationLocking.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/support/FileLock.h"

namespace orvane {

// Threads of one process take it in turn, then the process takes the file
// lock. A crashed holder holds nothing: the kernel drops its file lock.
class UserKeyCreationLock final : public KeyCreationLocking {
 public:
  static constexpr std::string_view fileName = "orvane-client-keys.lock";
  // The longest a holder may keep it: a key store holding it reads the item
  // again, then adds it and, after a duplicate, updates it, each keychain
  // call ending within its limit; a second more for making the key.
  static constexpr std::chrono::milliseconds waitLimit =
      3 * keychain::SecretServiceKeychain::callLimit + std::chrono::seconds{1};

  // fileName in ipc::runtimeDirectory(), as found now.
  UserKeyCreationLock();
  // A lock file elsewhere (tests).
  UserKeyCreationLock(std::filesystem::path path, std::chrono::milliseconds waitLimit);

  // Throws KeychainClientKeyStoreError::keyCreationLock: with ETIMEDOUT when
  // another process held it for the whole wait, else with the errno that
  // made the lock file unusable.
  void lock() override;
  void unlock() noexcept override;

 private:
  // Taken first by lock(), released last by unlock(): guards file_.
  std::mutex threads_;
  support::FileLock file_;
};

}  // namespace orvane
