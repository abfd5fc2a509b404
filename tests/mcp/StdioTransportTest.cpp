// The standard-input/output transport on real descriptors: what it reads
// from, where input ends, how long lines may be, and a peer that went away.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/Server.h"
#include "mcp/StdioTransport.h"
#include "tests/mcp/ServerHarness.h"

namespace orvane::mcp {
namespace {

using testing::kWaitBound;
using testing::LineReader;
using testing::ServerHarness;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})";
constexpr const char* kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
constexpr const char* kPingAnswer = R"({"id":2,"jsonrpc":"2.0","result":{}})";
constexpr const char* kParseError =
    R"({"error":{"code":-32700,"data":{"detail":"Invalid message format"},"message":"Parse error: Invalid JSON: Invalid message format"},"id":null,"jsonrpc":"2.0"})";

// Serves the input descriptor until the loop completes; the lines written.
std::vector<std::string> serveUntilEnd(int inputFd) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return {};
  }
  {
    Server server(Server::Info{.name = "OrvaneMCP", .version = "2.0.2"}, std::nullopt, {},
                  Server::Configuration{.strict = true});
    server.start(std::make_shared<StdioTransport>(inputFd, output[1]));
    auto completed = std::async(std::launch::async, [&server] { server.waitUntilCompleted(); });
    if (completed.wait_for(kWaitBound) != std::future_status::ready) {
      ADD_FAILURE() << "the message loop did not end";
    }
    server.stop();
  }
  ::close(output[1]);
  std::vector<std::string> lines;
  LineReader reader(output[0]);
  while (auto line = reader.next()) lines.push_back(std::move(*line));
  ::close(output[0]);
  return lines;
}

int temporaryFileWith(const std::string& content) {
  char path[] = "/tmp/mcp-input-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return -1;
  ::unlink(path);
  testing::writeAll(fd, content);
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

TEST(StdioTransportInputTest, ServesEveryKindOfInputUntilItEnds) {
  enum class Kind { devNull, file, pipe, directory };
  struct Case {
    const char* name;
    Kind kind;
    std::string content;
    std::vector<std::string> expected;
  };
  const std::string initializeAnswer = R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{},"protocolVersion":"2024-11-05","serverInfo":{"name":"OrvaneMCP","version":"2.0.2"}}})";
  const std::vector<Case> cases = {
      {"/dev/null", Kind::devNull, "", {}},
      {"empty file", Kind::file, "", {}},
      {"empty pipe", Kind::pipe, "", {}},
      {"file with requests", Kind::file, std::string(kInitialize) + "\n" + kPing + "\n", {initializeAnswer, kPingAnswer}},
      {"pipe with requests", Kind::pipe, std::string(kInitialize) + "\n" + kPing + "\n", {initializeAnswer, kPingAnswer}},
      {"last line without line feed", Kind::pipe, kPing, {kPingAnswer}},
      {"read error", Kind::directory, "", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    int fd = -1;
    switch (row.kind) {
      case Kind::devNull:
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        break;
      case Kind::file:
        fd = temporaryFileWith(row.content);
        break;
      case Kind::directory:
        fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        break;
      case Kind::pipe: {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ASSERT_TRUE(testing::writeAll(ends[1], row.content));
        ::close(ends[1]);
        fd = ends[0];
        break;
      }
    }
    ASSERT_GE(fd, 0);
    EXPECT_THAT(serveUntilEnd(fd), ElementsAreArray(row.expected));
    ::close(fd);
  }
}

// A ping padded to exactly the given length.
std::string pingOfLength(std::size_t length) {
  const std::string head = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")";
  const std::string tail = R"("}})";
  return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

TEST(StdioTransportInputTest, LinesOverTheLimitAreRefusedAndDiscarded) {
  constexpr std::size_t limit = StdioTransport::maxLineLength;
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"at the limit", pingOfLength(limit) + "\n", {kPingAnswer}},
      {"one byte over, then a request", pingOfLength(limit + 1) + "\n" + kPing + "\n",
       {kParseError, kPingAnswer}},
      {"far over, cut by end of input", std::string(limit * 2, '['), {kParseError}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ServerHarness harness;
    harness.sendRaw(row.input);
    EXPECT_THAT(harness.finish(), ElementsAreArray(row.expected));
  }
}

bool sigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST(StdioTransportOutputTest, ClosedReaderFailsTheSendWithoutSigpipe) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    int ends[2];
    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                     : ::pipe2(ends, O_CLOEXEC),
              0);
    const int writeEnd = socket ? ends[0] : ends[1];
    ::close(socket ? ends[1] : ends[0]);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
      StdioTransport transport(input, writeEnd);
      transport.connect({.line = [](std::string) {}, .lineTooLong = [] {}, .ended = [](std::error_code) {}});
      try {
        transport.send(R"({"jsonrpc":"2.0","method":"x"})");
        ADD_FAILURE() << "the send did not fail";
      } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::broken_pipe);
      }
      EXPECT_FALSE(sigpipePending());
    }
    ::close(input);
    ::close(writeEnd);
  }
}

TEST(StdioTransportOutputTest, StartFailsOnUnusableDescriptors) {
  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int writeOnly = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::vector<std::pair<int, int>> cases = {{-1, writeOnly}, {readOnly, -1},
                                                  {writeOnly, writeOnly}, {readOnly, readOnly}};
  for (const auto& [input, output] : cases) {
    SCOPED_TRACE(::testing::Message() << input << " -> " << output);
    Server server(Server::Info{.name = "n", .version = "1"}, std::nullopt, {}, {});
    try {
      server.start(std::make_shared<StdioTransport>(input, output));
      ADD_FAILURE() << "start did not fail";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::bad_file_descriptor);
    }
  }
  ::close(readOnly);
  ::close(writeOnly);
}

}  // namespace
}  // namespace orvane::mcp
