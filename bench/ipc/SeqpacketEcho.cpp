/*
 * Runs a SOCK_SEQPACKET socket pair whose far end is echoed by a thread of its own. Each recv
 * yields one whole message, which is sent back at the same length until recv fails or returns
 * zero.
 */
#include "bench/ipc/SeqpacketEcho.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane::bench {

SeqpacketEcho::SeqpacketEcho() : reply_(kMaxMessage) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::system_error(errno, std::system_category(), "socketpair");
  }
  near_ = fds[0];
  far_ = fds[1];
  echoer_ = std::thread([fd = far_] {
    std::vector<char> buffer(kMaxMessage);
    for (;;) {
      const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
      // A zero or failed recv, or a short send, ends the thread; the destructor's shutdown of the
      // near end makes recv here return zero.
      if (count <= 0 || ::send(fd, buffer.data(), static_cast<std::size_t>(count), MSG_NOSIGNAL) != count) return;
    }
  });
}

SeqpacketEcho::~SeqpacketEcho() {
  ::shutdown(near_, SHUT_RDWR);
  echoer_.join();
  ::close(near_);
  ::close(far_);
}

bool SeqpacketEcho::roundTrip(std::span<const char> message) {
  return ::send(near_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size()) &&
         ::recv(near_, reply_.data(), reply_.size(), 0) > 0;
}

}  // namespace orvane::bench
