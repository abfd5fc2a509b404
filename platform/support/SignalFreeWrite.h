// A write() that never lets SIGPIPE reach the process, from any thread and
// whatever the process's signal dispositions: for pipes and terminals.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace orvane::support {

// write(fd, data, size) with SIGPIPE blocked on the calling thread; the SIGPIPE
// that this write raised (EPIPE: the reader has gone) is taken back before the
// thread's mask is restored, and one that was pending before is left alone.
// Returns what write() returned, with its errno.
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size);

}  // namespace orvane::support
