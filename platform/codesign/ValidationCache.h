// Remembers, per file, the signing information of files whose signature was
// found valid, so that checking the same unchanged file again costs a stat.
// Owned by the signature service; any of its checks may use it from any thread.
//
// Why an entry can't outlive the bytes it vouches for:
// - It is keyed by what fstat() says of the descriptor that the check read
//   (device, inode, size, mtime, ctime), never by a path: a file replaced by
//   rename is another inode, so another key.
// - Every change of a file's bytes or metadata through write, truncate,
//   chmod, utimensat and the like sets its ctime to the current (coarse) time,
//   which nobody can set back without changing the system clock.
// - Entries are made only for files whose ctime lies more than kSettleTime
//   behind the time of the check, far more than the coarse clock's tick, and
//   whose identity is the same after the check as before it. So a change
//   during or after the check gives a newer ctime and a miss, and a freshly
//   written file is never remembered (tests that tamper files stay exact).
// - Writes through a shared writable mapping whose page is already dirty don't
//   touch the ctime. Such a mapping keeps the file open for writing, and no
//   process can execute a file that is open for writing (ETXTBSY), so the file
//   of a running peer can't change that way; the broker reads a file other
//   than the one its peer runs only when the running one was replaced in the
//   bundle, which needs write access to the bundle, and that already lies
//   outside what the peer check defends against.
// Failed checks are never remembered, and the cache is bounded (least
// recently used entries go first), since peers fill it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <list>
#include <mutex>
#include <optional>

#include "platform/codesign/StaticCode.h"

namespace orvane::codesign {

// What identifies the bytes of an opened file while its ctime stays old.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity of(const struct stat& status);
  bool operator==(const FileIdentity& other) const;
};

class ValidationCache {
 public:
  static constexpr std::size_t kCapacity = 64;
  static constexpr std::chrono::seconds kSettleTime{2};

  // The wall-clock time, as file timestamps count it; tests may set it ahead.
  using Clock = timespec (*)();
  static timespec systemTime();

  // What a successful check found: whether the strict check passed (else the
  // default one did), and the signing information with the team identifier.
  struct Verdict {
    bool strict = false;
    SigningInformation information;
  };

  explicit ValidationCache(Clock clock = &systemTime) : clock_(clock) {}

  // The identity of the open file `fd` when it may be remembered or looked up:
  // a regular file whose ctime lies more than kSettleTime before the clock's time.
  std::optional<FileIdentity> settledIdentity(int fd) const;

  std::optional<Verdict> find(const FileIdentity& identity) const;
  // Keeps the verdict for the file, replacing an earlier one; evicts the least
  // recently used entry beyond kCapacity.
  void remember(const FileIdentity& identity, Verdict verdict);
  bool contains(const FileIdentity& identity) const;
  std::size_t size() const;

 private:
  struct Entry {
    FileIdentity identity;
    Verdict verdict;
  };

  const Clock clock_;
  mutable std::mutex mutex_;          // guards entries_
  mutable std::list<Entry> entries_;  // most recently used first
};

}  // namespace orvane::codesign
