// What the system's code asks about processes: its parent, its user, and the
// executable of any process (its path, and the running file itself). An
// interface so that callers can be tested with fakes; SystemProcessInfo
// answers for the real system.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>

#include "platform/process/RunningExecutable.h"

namespace orvane::process {

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;

  // getppid(): the process that started this one (or its adopter).
  virtual pid_t parentProcessIdentifier() const = 0;
  // getuid(): the real user identifier of this process.
  virtual uid_t userIdentifier() const = 0;
  // proc_pidpath(): see processExecutablePath().
  virtual int executablePath(pid_t pid, std::span<char> buffer) const = 0;
  // The file that pid runs, held open: see RunningExecutable::open().
  virtual std::optional<RunningExecutable> runningExecutable(pid_t pid) const = 0;
};

class SystemProcessInfo final : public ProcessInfo {
 public:
  // One stateless instance serves the whole process.
  static const SystemProcessInfo& shared();

  pid_t parentProcessIdentifier() const override;
  uid_t userIdentifier() const override;
  int executablePath(pid_t pid, std::span<char> buffer) const override;
  std::optional<RunningExecutable> runningExecutable(pid_t pid) const override;
};

}  // namespace orvane::process
