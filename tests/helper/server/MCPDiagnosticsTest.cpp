#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "tests/support/WaitBound.h"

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

// Room for the message in the longest line: all but the prefix and the line
// feed. A cut message ends in "…" (three bytes).
constexpr std::size_t kRoom = MCPDiagnostics::maxLineBytes - std::string_view("OrvaneMCP: \n").size();
const std::string kCut = "\xe2\x80\xa6";

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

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
      // The longest line is what a pipe takes in one piece; a longer message
      // is cut at a character boundary and marked.
      {std::string(kRoom, 'a'), "OrvaneMCP: " + std::string(kRoom, 'a') + "\n"},
      {std::string(kRoom + 1, 'a'), "OrvaneMCP: " + std::string(kRoom - 3, 'a') + kCut + "\n"},
      {"b" + repeated("\xc3\xa9", kRoom), "OrvaneMCP: b" + repeated("\xc3\xa9", (kRoom - 4) / 2) + kCut + "\n"},
  };
  for (const Row& row : rows) {
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
    {
      RedirectedStandardError redirect(sockets[0]);
      MCPDiagnostics::report(row.message);
    }
    char packet[2 * MCPDiagnostics::maxLineBytes];
    const ssize_t first = ::recv(sockets[1], packet, sizeof packet, MSG_DONTWAIT);
    ASSERT_GT(first, 0) << row.message.substr(0, 80);
    EXPECT_EQ(std::string(packet, static_cast<std::size_t>(first)), row.line);
    EXPECT_LE(static_cast<std::size_t>(first), MCPDiagnostics::maxLineBytes);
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

// Standard error is a pipe that nobody reads, blocking as a client hands it
// over: with no room at all, or room for only part of the line, the line is
// lost whole and report() returns without waiting.
TEST(MCPDiagnosticsTest, ALineThatStandardErrorCannotTakeAtOnceIsLostWhole) {
  constexpr std::size_t kPage = 4096;
  struct Row {
    const char* name;
    std::size_t leftInLastPage;  // bytes that a small write could still add
  };
  const Row rows[] = {{"full", 0}, {"room for part of the line", 50}};
  const std::string message(100, 'm');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Filled without blocking, then handed over blocking.
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string page(kPage, 'f');
    std::size_t held = 0;
    while (::write(ends[1], page.data(), page.size()) == static_cast<ssize_t>(kPage)) held += kPage;
    if (row.leftInLastPage > 0) {
      char drained[kPage];
      ASSERT_EQ(::read(ends[0], drained, kPage), static_cast<ssize_t>(kPage));
      ASSERT_EQ(::write(ends[1], page.data(), kPage - row.leftInLastPage),
                static_cast<ssize_t>(kPage - row.leftInLastPage));
      held -= row.leftInLastPage;
    }
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);

    auto reported = std::async(std::launch::async, [&] {
      RedirectedStandardError redirect(ends[1]);
      MCPDiagnostics::report(message);
    });
    const bool returned = reported.wait_for(testing::kWaitBound) == std::future_status::ready;
    EXPECT_TRUE(returned) << "report() waited for room";
    // What the pipe holds: the filling only (read to its end, which also
    // lets a waiting report() finish).
    ::close(ends[1]);
    std::string content;
    char chunk[kPage];
    for (ssize_t count; (count = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
      content.append(chunk, static_cast<std::size_t>(count));
    }
    reported.wait();
    ::close(ends[0]);
    EXPECT_EQ(content.size(), held);
    EXPECT_EQ(content.find('m'), std::string::npos) << "part of the line was written";
  }
}

}  // namespace
}  // namespace orvane
