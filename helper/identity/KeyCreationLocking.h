// The lock under which a missing client key is created, so that every user of
// the same items creates it once. KeychainClientKeyStore takes it; tests
// give the store one of their own.
#pragma once

namespace orvane {

// A BasicLockable: held from lock() to unlock(). Any thread.
class KeyCreationLocking {
 public:
  virtual ~KeyCreationLocking() = default;

  // Blocks until held, for a bounded time. Throws KeychainClientKeyStoreError
  // (holding nothing) when it can't be had.
  virtual void lock() = 0;
  virtual void unlock() noexcept = 0;
};

}  // namespace orvane
