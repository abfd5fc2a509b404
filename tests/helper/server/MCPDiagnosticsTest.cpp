#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "helper/server/MCPDiagnostics.h"

namespace orvane {
namespace {

// Points descriptor 2 at another descriptor for the life of the object.
class RedirectedStandardError {
 public:
  explicit RedirectedStandardError(int target) : saved_(::dup(STDERR_FILENO)) {
    ::dup2(target, STDERR_FILENO);
  }
  ~RedirectedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// A datagram-preserving socket keeps the boundaries of each write: every
// write(2) arrives as exactly one packet.
TEST(MCPDiagnosticsTest, WritesOnePrefixedLineInOneWrite) {
  struct Row {
    std::string message;
    std::string line;
  };
  const Row rows[] = {
      {"x", "OrvaneMCP: x\n"},
      {"", "OrvaneMCP: \n"},
      {"APP_BUSY: Orvane did not respond before the local timeout.",
       "OrvaneMCP: APP_BUSY: Orvane did not respond before the local timeout.\n"},
      {"two\nlines", "OrvaneMCP: two\nlines\n"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "OrvaneMCP: caf\xc3\xa9 \xe2\x9c\x93\n"},
  };
  for (const Row& row : rows) {
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
    {
      RedirectedStandardError redirect(sockets[0]);
      MCPDiagnostics::report(row.message);
    }
    char packet[4096];
    const ssize_t first = ::recv(sockets[1], packet, sizeof packet, MSG_DONTWAIT);
    ASSERT_GT(first, 0) << row.message;
    EXPECT_EQ(std::string(packet, static_cast<std::size_t>(first)), row.line);
    EXPECT_EQ(::recv(sockets[1], packet, sizeof packet, MSG_DONTWAIT), -1) << "a second write";
    ::close(sockets[0]);
    ::close(sockets[1]);
  }
}

// With the reader gone the line is lost silently: the process neither dies
// of SIGPIPE nor keeps one pending, and errno is left alone.
TEST(MCPDiagnosticsTest, LineToAClosedReaderIsLostSilently) {
  struct sigaction previous {};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &byDefault, &previous), 0);

  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  ::close(pipeEnds[0]);
  {
    RedirectedStandardError redirect(pipeEnds[1]);
    errno = 1234;
    MCPDiagnostics::report("nobody reads this");
    EXPECT_EQ(errno, 1234);
  }
  ::close(pipeEnds[1]);

  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "the thread's signal mask was not restored";
  ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace orvane
