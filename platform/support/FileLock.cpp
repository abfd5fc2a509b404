#include "platform/support/FileLock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/support/DebugCheck.h"

namespace orvane::support {

namespace {

using Clock = std::chrono::steady_clock;

// Opens the file for locking: created 0600 when missing, never through a
// symbolic link, and only a regular file of this user.
UniqueFd openLockFile(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!file) throw FileLockError::unusable(errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw FileLockError::unusable(errno);
  if (!S_ISREG(status.st_mode)) throw FileLockError::unusable(EINVAL);
  if (status.st_uid != ::geteuid()) throw FileLockError::unusable(EPERM);
  return file;
}

// Reads every queued event, so that the next poll waits for a new one.
void drainEvents(int watch) {
  alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
  while (::read(watch, buffer, sizeof buffer) > 0 || errno == EINTR) {
  }
}

}  // namespace

FileLock::FileLock(std::filesystem::path path, std::chrono::milliseconds waitLimit)
    : path_(std::move(path)), waitLimit_(waitLimit) {}

void FileLock::lock() {
  ORVANE_DCHECK(!file_);
  const Clock::time_point deadline = Clock::now() + waitLimit_;
  UniqueFd file = openLockFile(path_);
  // Watched before the first try, so that a close between a failed try and
  // the wait still wakes the wait.
  const UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch) throw FileLockError::unusable(errno);
  if (::inotify_add_watch(watch.get(), path_.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DONT_FOLLOW) < 0) {
    throw FileLockError::unusable(errno);
  }
  for (;;) {
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw FileLockError::unusable(errno);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) throw FileLockError::timedOut();
    pollfd event{watch.get(), POLLIN, 0};
    if (::poll(&event, 1, static_cast<int>(std::min(left, recheckInterval).count())) < 0 && errno != EINTR) {
      throw FileLockError::unusable(errno);
    }
    drainEvents(watch.get());
  }
  file_ = std::move(file);
}

void FileLock::unlock() noexcept {
  if (!file_) return;
  ::flock(file_.get(), LOCK_UN);
  file_.reset();
}

}  // namespace orvane::support
