// Remembers, per file, the signing information of files whose signature was
// found valid, so that checking a file whose key (below) is unchanged costs a stat.
// Owned by the signature service; any of its checks may use it from any thread.
//
// What a remembered verdict rests on, exactly:
// - The key is what fstat() says of the descriptor that the check read:
//   st_dev, st_ino, st_size, st_mtim and st_ctim. Never a path: a file renamed
//   over another is another inode, so another key.
// - Only regular files are remembered, only when their st_ctim lies more than
//   kSettleTime behind the time of the check, and only when the key is the
//   same after the check as before it; a freshly written file never is.
// - The key stands for the bytes only as far as every change of them moves
//   the mtime or ctime. write(), truncate() and the like do (and nobody can set
//   a ctime back without changing the system clock). Stores through a shared
//   writable mapping may not: once a mapped page is dirty, further stores to
//   it change no time until it is written back. Whoever can write the file can
//   so change its bytes under an unchanged key, and this service then keeps
//   answering with the old verdict (a new service reads the bytes again).
// - So a verdict is only as good as the rule that the files it vouches for
//   can be written by nobody the user doesn't trust: the bundle's executables
//   are writable by the bundle's owner alone (root for an installed bundle),
//   as packaging/README.md's trust boundary requires. Nothing here checks that.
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

// The key of a remembered verdict: what fstat() says of an opened file.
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
