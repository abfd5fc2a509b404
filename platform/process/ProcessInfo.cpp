/*
 * Answers each ProcessInfo query straight from the system: getppid, getuid, the /proc-based path
 * lookup and RunningExecutable::open, all through one shared instance.
 */
#include "platform/process/ProcessInfo.h"

#include <unistd.h>

#include "platform/process/ProcessPath.h"

namespace orvane::process {

const SystemProcessInfo& SystemProcessInfo::shared() {
  // Built once, on the first call; a concurrent first call waits for that construction.
  static const SystemProcessInfo instance;
  return instance;
}

pid_t SystemProcessInfo::parentProcessIdentifier() const { return ::getppid(); }

uid_t SystemProcessInfo::userIdentifier() const { return ::getuid(); }

int SystemProcessInfo::executablePath(pid_t pid, std::span<char> buffer) const {
  return processExecutablePath(pid, buffer);
}

std::optional<RunningExecutable> SystemProcessInfo::runningExecutable(pid_t pid) const {
  return RunningExecutable::open(pid);
}

}  // namespace orvane::process
