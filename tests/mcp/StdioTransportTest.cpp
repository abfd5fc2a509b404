// The standard-input/output transport on real descriptors: what it reads
// from, where input ends, how long lines may be, reading ahead on
// connecting, lines from many senders, a reader that stops reading and one
// that went away.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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
using orvane::testing::waitReadable;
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

// The peer closes its end of the input while reading is held back (the line
// callback blocks, as the server's does at its read-ahead bound): the
// hang-up is reported all the same, which lets the server end.
TEST(StdioTransportInputTest, AHangUpIsSeenWhileReadingIsHeldBack) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    int ends[2];
    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC), 0);
    const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(output, 0);
    std::promise<void> hungUp;
    std::shared_future<void> seen = hungUp.get_future().share();
    {
      StdioTransport transport(ends[0], output);
      transport.connect({.line = [seen](std::string) { seen.wait_for(kWaitBound); },
                         .lineTooLong = [] {},
                         .ended = [](std::error_code) {},
                         .hungUp = [&hungUp] { hungUp.set_value(); },
                         .outputFailed = [](std::error_code) {}});
      ASSERT_TRUE(testing::writeAll(ends[1], std::string(kPing) + "\n" + kPing + "\n"));
      ::close(ends[1]);
      EXPECT_EQ(seen.wait_for(kWaitBound), std::future_status::ready);
    }
    ::close(ends[0]);
    ::close(output);
  }
}

// What a transport reports about its input, in order.
class InputRecorder {
 public:
  TransportEvents events() {
    return {.line = [this](std::string line) { record("line " + line); },
            .lineTooLong = [this] { record("too long"); },
            .ended = [this](std::error_code error) { record(error ? "failed" : "ended"); },
            .hungUp = {},
            .outputFailed = [](std::error_code) {}};
  }
  // Everything reported so far.
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Everything reported once the input has ended; what came within kWaitBound otherwise.
  std::vector<std::string> waitForEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitBound, [this] { return !events_.empty() && events_.back() == "ended"; });
    return events_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::mutex mutex_;  // guards events_
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// connect() reads what the input holds already and delivers its first line
// itself; the reading thread goes on from there, started by connect() or
// later by startThreads(). Nothing is lost or reordered either way. Input
// already there is partly read by the connecting thread; input that comes
// later only by the reading thread.
TEST(StdioTransportInputTest, ReadingAheadOnConnectLosesAndReordersNothing) {
  const std::string longerThanARead(100 * 1024, 'y');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"lines", "a\nb\nc\n", {"line a", "line b", "line c"}},
      {"one line", "a\n", {"line a"}},
      {"a last line without a line feed", "a\nb", {"line a", "line b"}},
      {"nothing", "", {}},
      {"a first line longer than a read", longerThanARead + "\nb\n", {"line " + longerThanARead, "line b"}},
      {"a line over the limit first", std::string(StdioTransport::maxLineLength + 1, 'x') + "\nb\n",
       {"too long", "line b"}},
  };
  for (const auto threadStart : {StdioTransport::ThreadStart::onConnect, StdioTransport::ThreadStart::onStartThreads}) {
    for (const bool alreadyThere : {true, false}) {
      for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.name) + (alreadyThere ? ", already there" : ", coming later") +
                     (threadStart == StdioTransport::ThreadStart::onConnect ? "" : ", threads started later"));
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(output, 0);
        std::vector<std::string> expected = row.expected;
        expected.push_back("ended");
        InputRecorder recorder;
        {
          StdioTransport transport(ends[0], output, threadStart);
          // Written by another thread: the pipe may not take it all before
          // reading starts.
          std::future<bool> writing;
          const auto write = [&] {
            writing = std::async(std::launch::async, [&] {
              const bool written = testing::writeAll(ends[1], row.input);
              ::close(ends[1]);
              return written;
            });
          };
          if (alreadyThere) {
            ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1024 * 1024), 1024 * 1024);
            write();
            // The input waits in the pipe before reading starts, when it fits.
            if (row.input.size() <= 1024 * 1024) {
              ASSERT_TRUE(writing.get());
            }
          }
          transport.connect(recorder.events());
          if (!alreadyThere) write();
          transport.startThreads();
          EXPECT_THAT(recorder.waitForEnd(), ElementsAreArray(expected));
          if (writing.valid()) {
            EXPECT_TRUE(writing.get());
          }
        }
        ::close(ends[0]);
        ::close(output);
      }
    }
  }
}

// Threads left for later: connect() delivers the first line waiting and
// answers it from the caller's thread; nothing more is read before
// startThreads(). A transport disconnected first never starts them.
TEST(StdioTransportInputTest, ThreadsLeftForLaterReadNothingBeyondTheFirstLineUntilStarted) {
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  ASSERT_TRUE(testing::writeAll(input[1], "a\nb\n"));
  InputRecorder recorder;
  {
    StdioTransport transport(input[0], output[1], StdioTransport::ThreadStart::onStartThreads);
    TransportEvents events = recorder.events();
    events.line = [&, record = std::move(events.line)](std::string line) {
      if (line == "a") transport.send("answer a", nullptr);
      record(std::move(line));
    };
    transport.connect(std::move(events));
    // Delivered and answered before connect() returned; "b", read with it,
    // waits for the reading thread.
    EXPECT_THAT(recorder.now(), ElementsAre("line a"));
    LineReader answers(output[0]);
    EXPECT_EQ(answers.next(), "answer a");
    ::close(input[1]);
    transport.startThreads();
    EXPECT_THAT(recorder.waitForEnd(), ElementsAre("line a", "line b", "ended"));
  }
  {
    StdioTransport transport(input[0], output[1], StdioTransport::ThreadStart::onStartThreads);
    transport.connect(InputRecorder().events());
    transport.disconnect();
    transport.startThreads();
    EXPECT_THROW(transport.send("late", nullptr), std::system_error);
  }
  for (const int fd : {input[0], output[0], output[1]}) ::close(fd);
}

// A transport on /dev/null input and the given output, recording what it
// reports about the output.
class OutputFixture {
 public:
  explicit OutputFixture(int outputFd) : transport_(input_, outputFd) {
    transport_.connect({.line = [](std::string) {},
                        .lineTooLong = [] {},
                        .ended = [](std::error_code) {},
                        .hungUp = {},
                        .outputFailed = [this](std::error_code error) {
                          std::lock_guard lock(mutex_);
                          failures_.push_back(error);
                          changed_.notify_all();
                        }});
  }
  ~OutputFixture() {
    transport_.disconnect();
    ::close(input_);
  }

  StdioTransport& transport() { return transport_; }

  // The failures reported once there is one; none after kWaitBound.
  std::vector<std::error_code> waitForFailure() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitBound, [this] { return !failures_.empty(); });
    return failures_;
  }

 private:
  const int input_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::mutex mutex_;  // guards failures_
  std::condition_variable changed_;
  std::vector<std::error_code> failures_;
  StdioTransport transport_;
};

// The send's error code, or none when it succeeded.
std::optional<std::error_code> sendError(StdioTransport& transport, std::string line,
                                         std::function<void()> written = {}) {
  try {
    transport.send(std::move(line), std::move(written));
    return std::nullopt;
  } catch (const std::system_error& error) {
    return error.code();
  }
}

// Counts the `written` callbacks run, from any thread.
class WrittenCounter {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // True once `count` callbacks have run; false after kWaitBound.
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitBound, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;  // guards count_
  std::condition_variable changed_;
  int count_ = 0;
};

// Both ends of a pipe or a stream socket: the transport writes `output`, the
// test reads `input`.
struct OutputChannel {
  explicit OutputChannel(bool socket) {
    int ends[2] = {-1, -1};
    if ((socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC)) != 0) {
      ADD_FAILURE() << "no channel";
    }
    output = socket ? ends[0] : ends[1];
    input = socket ? ends[1] : ends[0];
  }
  ~OutputChannel() {
    ::close(output);
    ::close(input);
  }
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;

  int output = -1;
  int input = -1;
};

// Several senders at once and a reader that reads in small pieces. Each
// sender waits for its line to be written before the next, so that the output
// is often found idle: lines go out now by their senders, now by the writing
// thread, and long ones in parts while other senders queue theirs. Every line
// arrives whole and in its sender's order, and every callback runs.
TEST(StdioTransportOutputTest, LinesFromManySendersArriveWholeAndInOrder) {
  constexpr int kSenders = 4;
  constexpr int kLinesEach = 150;
  // Below and above PIPE_BUF, and above what the pipe or socket holds.
  constexpr std::size_t kPadding[] = {16, 1500, 100'000};
  // "<sender> <index> <padding>", the padding of the sender's own letter.
  const auto lineOf = [&](int sender, int index) {
    return std::to_string(sender) + " " + std::to_string(index) + " " +
           std::string(kPadding[index % 3], static_cast<char>('a' + sender));
  };
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    OutputChannel channel(socket);
    OutputFixture fixture(channel.output);
    std::vector<std::future<int>> senders;  // each gives the lines it could not send
    for (int sender = 0; sender < kSenders; ++sender) {
      senders.push_back(std::async(std::launch::async, [&, sender] {
        for (int index = 0; index < kLinesEach; ++index) {
          // Held by the callback alone: a line dropped unwritten breaks the
          // promise, which ends the wait.
          std::promise<void> promise;
          auto done = promise.get_future();
          auto written = [shared = std::make_shared<std::promise<void>>(std::move(promise))] { shared->set_value(); };
          if (sendError(fixture.transport(), lineOf(sender, index), std::move(written)) ||
              done.wait_for(kWaitBound) != std::future_status::ready) {
            return kLinesEach - index;
          }
        }
        return 0;
      }));
    }
    // Ends the senders at once when the test stops reading early.
    const std::unique_ptr<OutputFixture, void (*)(OutputFixture*)> disconnectFirst(
        &fixture, [](OutputFixture* stopped) { stopped->transport().disconnect(); });

    std::vector<int> next(kSenders, 0);
    std::string received;
    int lines = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (lines < kSenders * kLinesEach) {
      ASSERT_TRUE(waitReadable(channel.input, deadline)) << "only " << lines << " lines arrived";
      char piece[2048];
      const ssize_t count = ::read(channel.input, piece, sizeof piece);
      ASSERT_GT(count, 0);
      received.append(piece, static_cast<std::size_t>(count));
      for (std::size_t end; (end = received.find('\n')) != std::string::npos; received.erase(0, end + 1)) {
        const std::string_view line(received.data(), end);
        int sender = -1;
        const auto [afterSender, senderError] = std::from_chars(line.data(), line.data() + line.size(), sender);
        ASSERT_TRUE(senderError == std::errc() && sender >= 0 && sender < kSenders) << "torn line " << lines;
        ASSERT_TRUE(line == lineOf(sender, next[sender]))
            << "line " << lines << " is torn or out of order: " << line.substr(0, 24) << "...";
        ++next[sender];
        ++lines;
      }
    }
    for (auto& sender : senders) EXPECT_EQ(sender.get(), 0);
  }
}

// Output with no room at all: the sender's own attempt writes nothing and
// returns, leaving its line to the writing thread, which writes it and the
// line behind it, in order, once the reader drains the output.
TEST(StdioTransportOutputTest, ALineForAFullOutputGoesOutOnceTheReaderDrainsIt) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    OutputChannel channel(socket);
    // Filled for as long as a write does not block.
    const int flags = ::fcntl(channel.output, F_GETFL);
    ASSERT_EQ(::fcntl(channel.output, F_SETFL, flags | O_NONBLOCK), 0);
    const std::string filling(4096, 'f');
    std::size_t filled = 0;
    for (ssize_t count; (count = ::write(channel.output, filling.data(), filling.size())) > 0;) {
      filled += static_cast<std::size_t>(count);
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(::fcntl(channel.output, F_SETFL, flags), 0);

    WrittenCounter written;
    OutputFixture fixture(channel.output);
    auto sent = std::async(std::launch::async, [&] {
      return sendError(fixture.transport(), "first", written.callback()) ||
             sendError(fixture.transport(), "second", written.callback());
    });
    ASSERT_EQ(sent.wait_for(kWaitBound), std::future_status::ready) << "a send blocked";
    EXPECT_FALSE(sent.get());
    EXPECT_EQ(written.count(), 0) << "a line was reported written into a full output";

    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    for (std::size_t left = filled; left > 0;) {
      ASSERT_TRUE(waitReadable(channel.input, deadline)) << "the filling did not drain";
      char piece[65536];
      const ssize_t count = ::read(channel.input, piece, std::min(left, sizeof piece));
      ASSERT_GT(count, 0);
      left -= static_cast<std::size_t>(count);
    }
    LineReader reader(channel.input);
    EXPECT_EQ(reader.next(), "first");
    EXPECT_EQ(reader.next(), "second");
    EXPECT_TRUE(written.waitFor(2));
  }
}

// Output that is gone for good: reported once, with its error, and every
// later send fails with it. SIGPIPE stays at its default here, so a closed
// pipe that raised it would end the test.
TEST(StdioTransportOutputTest, OutputGoneIsReportedOnceAndRefusesLaterSends) {
  enum class Kind { pipe, socket, fullDevice };
  const std::vector<std::pair<Kind, std::errc>> cases = {
      {Kind::pipe, std::errc::broken_pipe},
      {Kind::socket, std::errc::broken_pipe},
      {Kind::fullDevice, std::errc::no_space_on_device},
  };
  for (const auto& [kind, expected] : cases) {
    SCOPED_TRACE(static_cast<int>(kind));
    int output = -1;
    if (kind == Kind::fullDevice) {
      output = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int ends[2];
      ASSERT_EQ(kind == Kind::socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                                     : ::pipe2(ends, O_CLOEXEC),
                0);
      output = kind == Kind::socket ? ends[0] : ends[1];
      ::close(kind == Kind::socket ? ends[1] : ends[0]);
    }
    ASSERT_GE(output, 0);
    {
      OutputFixture fixture(output);
      auto token = std::make_shared<int>(0);
      bool ran = false;
      EXPECT_EQ(sendError(fixture.transport(), R"({"jsonrpc":"2.0","method":"x"})",
                          [&ran, token] { ran = true; }),
                std::nullopt);
      std::weak_ptr<int> held = token;
      token.reset();
      EXPECT_THAT(fixture.waitForFailure(), ElementsAre(std::make_error_code(expected)));
      EXPECT_EQ(sendError(fixture.transport(), "later"), std::make_error_code(expected));
      EXPECT_FALSE(ran);
      EXPECT_TRUE(held.expired()) << "the dropped line's callback was kept";
      EXPECT_EQ(fixture.waitForFailure().size(), 1u);
    }
    ::close(output);
  }
}

// A reader that stops reading: sends never block, the queue stops at its
// bound (ENOBUFS), what was taken arrives whole and in order once the reader
// reads again, and disconnect() returns while the writer waits for room,
// dropping what it had queued.
TEST(StdioTransportOutputTest, AReaderThatStopsReadingNeverBlocksASender) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::string line(256 * 1024, 'x');
  {
    OutputFixture fixture(ends[1]);
    StdioTransport& transport = fixture.transport();
    std::atomic<int> written{0};
    const auto fill = [&](std::shared_ptr<int> token) {
      return std::async(std::launch::async, [&, token] {
        std::size_t accepted = 0;
        while (!sendError(transport, std::to_string(accepted) + line, [&written, token] { ++written; })) {
          ++accepted;
        }
        return accepted;
      });
    };
    auto firstFill = fill(nullptr);
    ASSERT_EQ(firstFill.wait_for(kWaitBound), std::future_status::ready) << "a send blocked";
    const std::size_t accepted = firstFill.get();
    EXPECT_GE((accepted + 1) * (line.size() + 8), StdioTransport::maxQueuedBytes);
    EXPECT_LE(accepted * line.size(), StdioTransport::maxQueuedBytes);
    EXPECT_EQ(sendError(transport, line), std::make_error_code(std::errc::no_buffer_space));

    LineReader reader(ends[0]);
    for (std::size_t i = 0; i < accepted; ++i) {
      const auto got = reader.next();
      ASSERT_TRUE(got.has_value());
      ASSERT_TRUE(*got == std::to_string(i) + line) << "line " << i << " is not whole or out of order";
    }
    // Each callback runs once its line is out; the last may still be running.
    EXPECT_GE(written.load(), static_cast<int>(accepted) - 1);

    auto token = std::make_shared<int>(0);
    auto secondFill = fill(token);
    ASSERT_EQ(secondFill.wait_for(kWaitBound), std::future_status::ready) << "a send blocked";
    EXPECT_GT(secondFill.get(), 0u);
    std::weak_ptr<int> held = token;
    token.reset();
    auto disconnected = std::async(std::launch::async, [&] { transport.disconnect(); });
    ASSERT_EQ(disconnected.wait_for(kWaitBound), std::future_status::ready) << "disconnect hung";
    EXPECT_TRUE(held.expired()) << "lines queued at disconnect were kept";
    EXPECT_EQ(sendError(transport, "after"), std::make_error_code(std::errc::not_connected));
  }
  ::close(ends[0]);
  ::close(ends[1]);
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
