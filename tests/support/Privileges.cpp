/*
 * Drops a process to one user id, and runs a callable in a forked child that has dropped, passing
 * its text back to the parent through a pipe.
 */
#include "tests/support/Privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>

#include "tests/support/Descriptors.h"
#include "tests/support/WaitBound.h"

namespace orvane::testing {

// The group id is the user's number. Supplementary groups are cleared first and setuid comes last,
// because after setuid the process can no longer change its groups.
bool becomeUser(uid_t user) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(static_cast<gid_t>(user)) == 0 && ::setuid(user) == 0;
}

std::string runAsUnprivilegedUser(const std::function<std::string()>& body) {
  // When not root, no switch is possible, so the body runs in this process.
  if (::geteuid() != 0) return body();
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(result[0]);
    ::close(result[1]);
    throw std::system_error(error, std::generic_category(), "fork");
  }
  if (pid == 0) {
    ::close(result[0]);
    std::string text;
    if (!becomeUser(kUnprivilegedUser)) {
      text = "cannot drop privileges";
    } else {
      try {
        text = body();
      } catch (const std::exception& error) {
        text = std::string("exception: ") + error.what();
      }
    }
    // Every outcome reaches the parent as text, including a failure to drop privileges; _exit
    // skips the atexit handlers and destructors inherited from the parent.
    writeAll(result[1], text);
    ::_exit(0);
  }
  ::close(result[1]);
  std::string text;
  try {
    text = readToEnd(result[0], std::chrono::steady_clock::now() + kProgramBound);
  } catch (const WaitTimeout&) {
    ::kill(pid, SIGKILL);
    ::close(result[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

}  // namespace orvane::testing
