#include "platform/process/RunningExecutable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace orvane::process {

std::optional<RunningExecutable> RunningExecutable::open(pid_t pid) {
  if (pid <= 0) {
    errno = ESRCH;
    return std::nullopt;
  }
  char link[32];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  // Opening the link, unlike reading it as a path, gives the file that the
  // kernel maps as the process's image. Non-blocking so that nothing here can
  // stall, though an executable is always a regular file.
  support::UniqueFd file(::open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return std::nullopt;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  return RunningExecutable(std::move(file));
}

bool RunningExecutable::isFileAt(const std::filesystem::path& path) const {
  const support::UniqueFd named(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat running {}, expected {};
  return named && ::fstat(file_.get(), &running) == 0 && ::fstat(named.get(), &expected) == 0 &&
         running.st_dev == expected.st_dev && running.st_ino == expected.st_ino;
}

}  // namespace orvane::process
