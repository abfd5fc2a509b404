/*
 * Implements the cache as a list guarded by one mutex and ordered from most to least recently
 * used. Lookups scan it linearly for an equal FileIdentity, and the list holds at most kCapacity
 * entries. settledIdentity yields a key only for a regular file whose ctime is old enough. find
 * moves a hit to the front, and remember replaces any entry with the same key and trims the tail.
 */
#include "platform/codesign/ValidationCache.h"

#include <algorithm>

namespace orvane::codesign {

namespace {

// Nanoseconds count too, so two writes within one second still give different keys.
bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

FileIdentity FileIdentity::of(const struct stat& status) {
  return FileIdentity{.device = status.st_dev,
                      .inode = status.st_ino,
                      .size = status.st_size,
                      .modified = status.st_mtim,
                      .changed = status.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

timespec ValidationCache::systemTime() {
  timespec time{};
  ::clock_gettime(CLOCK_REALTIME, &time);
  return time;
}

std::optional<FileIdentity> ValidationCache::settledIdentity(int fd) const {
  struct stat status {};
  // A negative descriptor, a failed fstat or a non-regular file yields no key, so nothing is
  // looked up or remembered.
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const timespec now = clock_();
  // Compared in whole seconds, rounding the ctime up: settled only when
  // ctime < now - kSettleTime for certain.
  const auto changed = status.st_ctim.tv_sec + (status.st_ctim.tv_nsec > 0 ? 1 : 0);
  // With now at 100 s, a ctime of 97.5 rounds to 98, and 98 + 2 >= 100 means not settled. A ctime
  // of 97.0 gives 99 < 100, so it is settled.
  if (changed + kSettleTime.count() >= now.tv_sec) return std::nullopt;
  return FileIdentity::of(status);
}

std::optional<ValidationCache::Verdict> ValidationCache::find(const FileIdentity& identity) const {
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.identity == identity; });
  if (found == entries_.end()) return std::nullopt;
  // splice relinks the node to the front without invalidating `found`, so it can still be read
  // below; the verdict is returned as a copy.
  entries_.splice(entries_.begin(), entries_, found);
  return found->verdict;
}

void ValidationCache::remember(const FileIdentity& identity, Verdict verdict) {
  std::lock_guard lock(mutex_);
  // A strict pass stays known when a default check of the same file comes second.
  std::erase_if(entries_, [&](const Entry& entry) {
    if (!(entry.identity == identity)) return false;
    verdict.strict = verdict.strict || entry.verdict.strict;
    return true;
  });
  // After the erase at most one entry has this key, and it goes first as the most recently used.
  entries_.push_front(Entry{identity, std::move(verdict)});
  // Each call adds one entry, so at most one is over capacity: the 65th entry evicts the least
  // recently used.
  if (entries_.size() > kCapacity) entries_.pop_back();
}

bool ValidationCache::contains(const FileIdentity& identity) const {
  std::lock_guard lock(mutex_);
  // Unlike find, this leaves the recency order as it is.
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.identity == identity; });
}

std::size_t ValidationCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace orvane::codesign
