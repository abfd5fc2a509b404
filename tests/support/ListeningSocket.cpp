/*
 * Creates a local socket that is bound, listening and open to connections from any user.
 */
#include "tests/support/ListeningSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace orvane::testing {

int listeningSocket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The check leaves room for the terminating NUL that memcpy copies below.
  if (path.native().size() >= sizeof(address.sun_path)) {
    ::close(fd);
    throw std::invalid_argument("socket path too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::chmod(path.c_str(), 0666) != 0) {
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "bind " + path.string());
  }
  return fd;
}

}  // namespace orvane::testing
