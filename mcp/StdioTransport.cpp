#include "mcp/StdioTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "mcp/LineFramer.h"
#include "mcp/StdioWriter.h"
#include "platform/support/WakePipe.h"

namespace orvane::mcp {
namespace {

std::system_error systemError(int code, const char* what) {
  return std::system_error(code, std::generic_category(), what);
}

// Checks that the descriptor is open for the given direction.
void checkDescriptor(int fd, bool forWriting, const char* what) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) throw systemError(errno, what);
  const int mode = flags & O_ACCMODE;
  if (mode == (forWriting ? O_RDONLY : O_WRONLY)) throw systemError(EBADF, what);
}

void joinOrDetach(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

// The reading side, shared with its thread so that the thread never touches
// the transport object itself. Before its thread starts, connect() reads what
// the input holds already and delivers the first line from its own thread.
struct StdioTransport::Reader {
  static constexpr std::size_t kReadChunk = 64 * 1024;

  Reader(int fd, std::shared_ptr<const support::WakePipe> wake) : inputFd(fd), wake(std::move(wake)) {}

  // Before the thread starts, on the connecting thread: reads what the input
  // already holds, without waiting, and holds its first line for connect();
  // what follows that line is kept for run().
  void readAhead();
  // The events from now on. A line read and held before is delivered here,
  // on the calling thread; the thread starts only once this has returned.
  void connect(TransportEvents connected);
  // Reads until the input ends or it is stopped, taking first what was read
  // ahead.
  void run();
  // Nothing is delivered any more once it returns (unless called from the
  // thread delivering); the reading thread ends soon after.
  void stop();

  const int inputFd;
  const std::shared_ptr<const support::WakePipe> wake;
  std::atomic<bool> stopping{false};
  std::thread thread;

 private:
  void deliverLine(std::string& line);
  void tooLong();
  void end(std::error_code error);
  // Delivers each line, and each refusal, that `chunk` completes.
  void take(std::string_view chunk);
  // The events, once connected; null once stopping.
  const TransportEvents* connectedEvents() const { return stopping.load() ? nullptr : &events_; }

  // Set by connect(), before the thread starts, and read-only from then on.
  TransportEvents events_;
  // Used by readAhead(), then by the reading thread alone.
  LineFramer framer_{maxLineLength};
  std::string ahead_;  // read ahead after the held line; run() takes it first
  std::mutex mutex_;  // guards held_, handingOverOn_
  std::condition_variable changed_;
  std::optional<std::string> held_;
  // The thread delivering the held line, while it does.
  std::optional<std::thread::id> handingOverOn_;
};

void StdioTransport::Reader::connect(TransportEvents connected) {
  std::optional<std::string> line;
  {
    std::lock_guard lock(mutex_);
    if (stopping.load()) return;
    events_ = std::move(connected);
    line = std::exchange(held_, std::nullopt);
    if (!line) return;
    handingOverOn_ = std::this_thread::get_id();
  }
  events_.line(std::move(*line));
  {
    std::lock_guard lock(mutex_);
    handingOverOn_.reset();
  }
  changed_.notify_all();
}

void StdioTransport::Reader::stop() {
  {
    std::unique_lock lock(mutex_);
    stopping.store(true);
    // A held line being delivered is let finish, so that nothing is
    // delivered once this returns.
    if (handingOverOn_ != std::this_thread::get_id()) {
      changed_.wait(lock, [this] { return !handingOverOn_; });
    }
  }
  wake->raise();
}

void StdioTransport::Reader::deliverLine(std::string& line) {
  if (const TransportEvents* events = connectedEvents()) events->line(std::move(line));
  line.clear();
}

void StdioTransport::Reader::tooLong() {
  if (const TransportEvents* events = connectedEvents()) events->lineTooLong();
}

void StdioTransport::Reader::end(std::error_code error) {
  if (const TransportEvents* events = connectedEvents()) events->ended(error);
}

void StdioTransport::Reader::readAhead() {
  // The line held here comes from one read, so it is never over the limit.
  static_assert(kReadChunk <= maxLineLength);
  pollfd entry{inputFd, POLLIN, 0};
  if (::poll(&entry, 1, 0) != 1 || (entry.revents & POLLIN) == 0) return;
  // Left uninitialised, as the reading thread's: only the pages the read
  // fills are touched.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
  const ssize_t count = ::read(inputFd, buffer.get(), kReadChunk);
  // An end or an error is met again, and reported, by the reading thread.
  if (count <= 0) return;
  std::string_view bytes(buffer.get(), static_cast<std::size_t>(count));
  std::string line;
  if (framer_.next(bytes, line) != LineFramer::Cut::line) return;
  std::lock_guard lock(mutex_);
  held_ = std::move(line);
  ahead_ = bytes;
}

void StdioTransport::Reader::take(std::string_view chunk) {
  std::string line;
  for (;;) {
    switch (framer_.next(chunk, line)) {
      case LineFramer::Cut::needMore:
        return;
      case LineFramer::Cut::line:
        deliverLine(line);
        break;
      case LineFramer::Cut::tooLong:
        tooLong();
        break;
    }
  }
}

void StdioTransport::Reader::run() {
  take(ahead_);
  std::string().swap(ahead_);

  // Left uninitialised: only the pages that reads fill are ever touched.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
  for (;;) {
    pollfd entries[2] = {{inputFd, POLLIN, 0}, {wake->readFd(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return end(std::error_code(errno, std::generic_category()));
    }
    if (entries[1].revents != 0 || stopping.load()) return;
    if (entries[0].revents & POLLNVAL) return end(std::make_error_code(std::errc::bad_file_descriptor));

    const ssize_t count = ::read(inputFd, buffer.get(), kReadChunk);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return end(std::error_code(errno, std::generic_category()));
    }
    if (count == 0) {
      // A last line without a line feed is still a line.
      if (std::optional<std::string> last = framer_.finish()) deliverLine(*last);
      return end({});
    }
    take(std::string_view(buffer.get(), static_cast<std::size_t>(count)));
  }
}

StdioTransport::StdioTransport(int inputFd, int outputFd, ThreadStart threadStart, Sigpipe sigpipe)
    : inputFd_(inputFd), outputFd_(outputFd), threadStart_(threadStart), sigpipe_(sigpipe) {}

StdioTransport::~StdioTransport() { disconnect(); }

void StdioTransport::connect(TransportEvents events) {
  std::shared_ptr<Reader> reader;
  {
    std::lock_guard lock(stateMutex_);
    if (connected_ || disconnected_) throw systemError(EISCONN, "transport");
    checkDescriptor(inputFd_, false, "standard input");
    checkDescriptor(outputFd_, true, "standard output");
    reader = std::make_shared<Reader>(inputFd_, std::make_shared<const support::WakePipe>());
    auto writer = std::make_shared<StdioWriter>(
        StdioWriter::Output{outputFd_, maxQueuedBytes, sigpipe_ == Sigpipe::blockedInEveryThread}, inputFd_,
        reader->wake, std::move(events.outputFailed), std::move(events.hungUp));
    reader->readAhead();
    reader_ = reader;
    writer_ = std::move(writer);
    connected_ = true;
  }
  // Outside the lock: a first line read ahead is delivered from here, and
  // what is sent meanwhile is written from here too.
  reader->connect(std::move(events));
  if (threadStart_ == ThreadStart::onConnect) startThreads();
}

void StdioTransport::startThreads() {
  std::exception_ptr failure;
  {
    std::lock_guard lock(stateMutex_);
    if (!connected_ || disconnected_ || std::exchange(threadsStarted_, true)) return;
    try {
      writer_->thread = std::thread([writer = writer_] { writer->run(); });
      reader_->thread = std::thread([reader = reader_] { reader->run(); });
      return;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Nothing goes on without both threads: the one that started ends here.
  disconnect();
  std::rethrow_exception(failure);
}

void StdioTransport::send(std::string message, std::function<void()> written) {
  std::shared_ptr<StdioWriter> writer;
  {
    std::lock_guard lock(stateMutex_);
    if (!connected_ || disconnected_) throw systemError(ENOTCONN, "standard output");
    writer = writer_;
  }
  message.push_back('\n');
  writer->send(std::move(message), std::move(written));
}

void StdioTransport::disconnect() {
  std::shared_ptr<Reader> reader;
  std::shared_ptr<StdioWriter> writer;
  {
    std::lock_guard lock(stateMutex_);
    if (disconnected_) return;
    disconnected_ = true;
    reader = std::move(reader_);
    writer = std::move(writer_);
  }
  if (writer) writer->stop();
  if (reader) {
    reader->stop();  // also wakes the writer: they share the wake pipe
    joinOrDetach(reader->thread);
  }
  if (!writer) return;
  joinOrDetach(writer->thread);
  // A sender's write under way never waits for the output, so this is
  // short; afterwards nobody touches the descriptors.
  writer->waitForSenders();
  // Lines never written are dropped here, outside every lock.
  writer->dropQueued();
}

}  // namespace orvane::mcp
