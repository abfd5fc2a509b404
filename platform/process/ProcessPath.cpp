#include "platform/process/ProcessPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::process {

namespace {

// Appended by the kernel to the link of an executable that was removed, or
// renamed over, while it runs.
constexpr std::string_view kDeletedMark = " (deleted)";

// Whether `path` names the very file that the link `link` leads to.
bool isLinkedFile(const char* link, const std::string& path) {
  struct stat linked {}, named {};
  return ::stat(link, &linked) == 0 && ::stat(path.c_str(), &named) == 0 && linked.st_dev == named.st_dev &&
         linked.st_ino == named.st_ino;
}

}  // namespace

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
  // One byte more than the caller's buffer (and room for the mark) tells a
  // path that fits exactly from one that readlink would silently truncate.
  std::vector<char> scratch(buffer.size() + 1 + kDeletedMark.size());
  const ssize_t read = ::readlink(link, scratch.data(), scratch.size());
  if (read < 0) return -1;
  auto length = static_cast<std::size_t>(read);
  // An executable replaced while it runs (an upgrade renaming a new file over
  // it) is answered with its path; whatever is found there now is the
  // caller's to judge. A file whose name really ends in the mark is the
  // linked file itself and keeps its name.
  const std::string_view target(scratch.data(), length);
  if (target.ends_with(kDeletedMark) && !isLinkedFile(link, std::string(target))) length -= kDeletedMark.size();
  if (length > buffer.size()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(buffer.data(), scratch.data(), length);
  return static_cast<int>(length);
}

}  // namespace orvane::process
