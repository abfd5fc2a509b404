/*
 * Serialises key creation first among this process's threads with a mutex, then among processes
 * with the file lock, and reports file lock failures as keychain errors.
 */
#include "helper/identity/UserKeyCreationLock.h"

#include <cerrno>
#include <string>

#include "helper/identity/KeychainClientKeyStoreError.h"
#include "platform/ipc/ServiceAddress.h"

namespace orvane {

UserKeyCreationLock::UserKeyCreationLock()
    : UserKeyCreationLock(ipc::runtimeDirectory() / std::string(fileName), waitLimit) {}

UserKeyCreationLock::UserKeyCreationLock(std::filesystem::path path, std::chrono::milliseconds waitLimit)
    : file_(std::move(path), waitLimit) {}

void UserKeyCreationLock::lock() {
  std::unique_lock threads(threads_);
  try {
    file_.lock();
  } catch (const support::FileLockError& error) {
    // A timeout becomes ETIMEDOUT and any other failure keeps the lock's own status; the
    // unique_lock frees the mutex as the exception leaves.
    throw KeychainClientKeyStoreError::keyCreationLock(
        error.kind() == support::FileLockError::Case::timedOut ? ETIMEDOUT : error.status());
  }
  threads.release();  // held until unlock()
}

void UserKeyCreationLock::unlock() noexcept {
  // Releases in the reverse order of lock(): the file lock first, then the mutex.
  file_.unlock();
  threads_.unlock();
}

}  // namespace orvane
