#include "helper/server/MCPDiagnostics.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace orvane {
namespace {

// Writes the bytes to descriptor 2 with SIGPIPE blocked on this thread, and
// consumes the SIGPIPE that a closed reader raised for this write, so that the
// line is lost silently instead of ending the process. The process keeps its
// default signal dispositions.
void writeWithoutSigpipe(const std::string& bytes) {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);

  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;

  sigset_t previousMask;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);
  const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
  if (written < 0 && errno == EPIPE && !wasPending) {
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

}  // namespace

void MCPDiagnostics::report(std::string_view message) {
  constexpr std::string_view prefix = "OrvaneMCP: ";
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line += prefix;
  line += message;
  line += '\n';
  const int savedErrno = errno;
  writeWithoutSigpipe(line);
  errno = savedErrno;
}

}  // namespace orvane
