// An exclusive advisory lock (flock) on a file that the processes of one user
// share, waited for at most a bound. For code that only one process may run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "platform/support/CaseError.h"
#include "platform/support/UniqueFd.h"

namespace orvane::support {

enum class FileLockErrorCase {
  unusable,  // the file can't be opened or watched, or is no regular file of this user
  timedOut,  // another holder kept it for the whole wait
};

// what() is the case's name, and for unusable its errno, e.g. unusable(40).
class FileLockError : public CaseError<FileLockError, FileLockErrorCase> {
 public:
  static FileLockError unusable(int error) { return {Case::unusable, "unusable", error}; }
  static FileLockError timedOut() { return {Case::timedOut, "timedOut"}; }

  // The errno of unusable; 0 for timedOut.
  using CaseError::status;

 private:
  using CaseError::CaseError;
};

// Held from lock() to unlock(), or until the process ends: the kernel drops
// the lock with the last descriptor of it, so a crash never leaves it held.
// Each lock() opens the file anew, so two objects exclude each other in one
// process too. One thread at a time per object (a BasicLockable).
class FileLock {
 public:
  // How long lock() waits at most between two tries when no close of the
  // file is seen: the kernel reports a dying holder's close just before it
  // drops that holder's lock.
  static constexpr std::chrono::milliseconds recheckInterval{100};

  FileLock(std::filesystem::path path, std::chrono::milliseconds waitLimit);
  ~FileLock() { unlock(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the file, made with mode 0600 when missing (a symbolic link is not
  // followed), and takes the lock, trying again at each close of the file
  // by another, for at most the wait limit. Throws FileLockError (unusable,
  // or timedOut) and then holds nothing. Not while held.
  void lock();
  // Releases the lock and closes the file; nothing when not held.
  void unlock() noexcept;

  const std::filesystem::path& path() const { return path_; }

 private:
  const std::filesystem::path path_;
  const std::chrono::milliseconds waitLimit_;
  UniqueFd file_;  // open while held
};

}  // namespace orvane::support
