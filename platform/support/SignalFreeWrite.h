// Writes that never let SIGPIPE reach the process, from any thread and
// whatever the process's signal dispositions: for pipes, sockets, terminals.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace orvane::support {

// write(fd, data, size) with SIGPIPE blocked on the calling thread; the SIGPIPE
// that this write raised (EPIPE: the reader has gone) is taken back before the
// thread's mask is restored, and one that was pending before is left alone.
// Returns what write() returned, with its errno.
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size);

// Writes all `size` bytes at once, or nothing, and never waits for room: for
// a line to a descriptor that other processes may share and that nobody may
// ever read (standard error). Fails with EAGAIN when there is no room now.
// With size at most PIPE_BUF a pipe takes the whole line or none of it, also
// when it is shared and blocking; a regular file takes it as write() does.
// Otherwise as writeWithoutSigpipe().
ssize_t writeAtOnceWithoutSigpipe(int fd, const void* data, std::size_t size);

}  // namespace orvane::support
