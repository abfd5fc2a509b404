// Starts a program the way systemd socket activation does: binds a listening
// sequential-packet socket at the given path, hands it over as descriptor 3
// with LISTEN_FDS=1 and LISTEN_PID naming the program, and becomes the
// program (exec keeps the process id). The end-to-end tests start the
// broker from the signed bundle this way.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/support/ListeningSocket.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <socket path> <program> [arguments...]\n", argv[0]);
    return 2;
  }
  int socket = -1;
  try {
    socket = orvane::testing::listeningSocket(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "socket-activate: %s\n", error.what());
    return 1;
  }
  // Descriptor 3 must survive exec: dup2 clears close-on-exec on its copy
  // (the original is closed by exec); a socket that is 3 already loses it here.
  const bool handedOver = socket == 3 ? ::fcntl(3, F_SETFD, 0) == 0 : ::dup2(socket, 3) == 3;
  if (!handedOver) {
    std::perror("socket-activate: descriptor 3");
    return 1;
  }
  const std::string pid = std::to_string(::getpid());
  ::unsetenv("LISTEN_FDNAMES");
  if (::setenv("LISTEN_FDS", "1", 1) != 0 || ::setenv("LISTEN_PID", pid.c_str(), 1) != 0) {
    std::perror("socket-activate: setenv");
    return 1;
  }
  ::execv(argv[2], argv + 2);
  std::perror("socket-activate: exec");
  return 127;
}
