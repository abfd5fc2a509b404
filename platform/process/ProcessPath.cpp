#include "platform/process/ProcessPath.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orvane::process {

int processExecutablePath(pid_t pid, std::span<char> buffer) {
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  if (buffer.empty() || buffer.size() > static_cast<std::size_t>(INT_MAX)) {
    errno = EINVAL;
    return -1;
  }
  char link[32];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  // One byte more than the caller's buffer tells a path that fits exactly
  // from one that readlink would silently truncate.
  std::vector<char> scratch(buffer.size() + 1);
  ssize_t length = ::readlink(link, scratch.data(), scratch.size());
  if (length < 0) return -1;
  if (static_cast<std::size_t>(length) > buffer.size()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(buffer.data(), scratch.data(), static_cast<std::size_t>(length));
  return static_cast<int>(length);
}

}  // namespace orvane::process
