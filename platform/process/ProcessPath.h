// The executable path of a process, as the platform's proc_pidpath gives it.
// Called by the peer validator and the parent-process identity, on any thread.
#pragma once

#include <sys/types.h>

#include <span>

namespace orvane::process {

// Writes the path of the executable that process pid runs into buffer and
// returns its length in bytes; nothing follows it (no terminating zero).
// Returns -1 with errno set when pid is not a live process that can be
// inspected, or when the path is longer than the buffer (ENAMETOOLONG):
// a path is never truncated. An executable that was removed or replaced
// (renamed over) while the process runs is answered with its path, without
// the kernel's " (deleted)" mark; the file there may be another one, or none.
// The path is the one that the process's own mount namespace gives its file;
// looked up here it may name another file. To judge the code that a process
// runs, read RunningExecutable instead.
int processExecutablePath(pid_t pid, std::span<char> buffer);

}  // namespace orvane::process
