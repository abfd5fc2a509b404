/*
 * Tests UserKeyCreationLock, the per-user file lock that key creation is guarded by. By default
 * the lock file sits in the runtime directory, and its wait is bounded relative to the keychain's
 * call limit. Failures of the underlying file lock surface as KeychainClientKeyStoreError carrying
 * an errno value. outcomeOf locks, then unlocks, and returns "locked" or the error text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "helper/identity/KeychainClientKeyStoreError.h"
#include "helper/identity/UserKeyCreationLock.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string outcomeOf(KeyCreationLocking& lock) {
  try {
    lock.lock();
    lock.unlock();
    return "locked";
  } catch (const KeychainClientKeyStoreError& error) {
    return error.what();
  }
}

TEST(UserKeyCreationLockTest, TheLockFileIsInTheRuntimeDirectory) {
  testing::RuntimeDirectory runtime;
  UserKeyCreationLock lock;
  EXPECT_EQ(outcomeOf(lock), "locked");
  // The default lock is created under the runtime directory with this fixed file name.
  EXPECT_TRUE(fs::is_regular_file(runtime.path() / "orvane-client-keys.lock"));
  // Bounded by what a holder's keychain calls may take.
  EXPECT_GE(UserKeyCreationLock::waitLimit, 3 * keychain::SecretServiceKeychain::callLimit);
}

TEST(UserKeyCreationLockTest, FailuresOfTheFileLockAreTheKeyStoresErrors) {
  testing::ScratchDirectory directory("orvane-key-lock");
  const fs::path path = directory.path() / "orvane-client-keys.lock";
  // The holder takes the lock first, so the waiter below finds it taken.
  support::FileLock holder(path, 200ms);
  holder.lock();
  UserKeyCreationLock waiter(path, 100ms);
  // The waiter gives up after its 100 ms limit, and the error carries ETIMEDOUT.
  EXPECT_EQ(outcomeOf(waiter), "keyCreationLock(" + std::to_string(ETIMEDOUT) + ")");
  // A failed lock() holds nothing, its threads' turn included.
  holder.unlock();
  // Once the holder lets go, the same waiter object succeeds, so its earlier timeout left nothing
  // behind.
  EXPECT_EQ(outcomeOf(waiter), "locked");

  fs::create_symlink(path, directory.path() / "link.lock");
  UserKeyCreationLock linked(directory.path() / "link.lock", 100ms);
  // A link at the lock path is refused with ELOOP rather than followed to the real lock file.
  EXPECT_EQ(outcomeOf(linked), "keyCreationLock(" + std::to_string(ELOOP) + ")");
}

}  // namespace
}  // namespace orvane
