/*
 * Makes a close-on-exec pipe whose two ends are owned by UniqueFd members; raise() writes one zero
 * byte, retrying only when a signal interrupts the write.
 */
#include "platform/support/WakePipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane::support {

WakePipe::WakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  read_.reset(ends[0]);
  write_.reset(ends[1]);
}

void WakePipe::raise() const {
  const char wake = 0;
  while (::write(write_.get(), &wake, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace orvane::support
