/*
 * Wraps a non-blocking eventfd: each ring adds one to its counter, and one read resets the whole
 * counter to zero.
 */
#include "platform/support/Doorbell.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orvane::support {

Doorbell::Doorbell() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void Doorbell::ring() const {
  const std::uint64_t one = 1;
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Doorbell::clear() const {
  std::uint64_t count = 0;
  // Only an interrupted read is retried; EAGAIN means nothing was rung, so clear() returns at
  // once.
  while (::read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace orvane::support
