#include "mcp/StdioTransport.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/support/SignalFreeWrite.h"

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

// How the output is written without ever blocking the writer for good.
enum class OutputKind {
  socket,  // send() with MSG_DONTWAIT, after poll() when full
  file,    // a regular file never waits for a reader: plain write()
  stream,  // pipe, terminal, device: poll() for room, then at most PIPE_BUF
           // bytes, which a pipe with room takes without blocking
};

OutputKind outputKind(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return OutputKind::stream;
  if (S_ISSOCK(status.st_mode)) return OutputKind::socket;
  if (S_ISREG(status.st_mode)) return OutputKind::file;
  return OutputKind::stream;
}

// One write of the output's kind, once a stream has room: what the system
// call returned, with its errno. A stream written from a thread that does not
// keep SIGPIPE blocked is written so that the signal never reaches the process.
ssize_t writeOnce(int fd, OutputKind kind, std::string_view bytes, bool sigpipeBlocked) {
  switch (kind) {
    case OutputKind::socket:
      return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    case OutputKind::file:
      return ::write(fd, bytes.data(), bytes.size());
    case OutputKind::stream: {
      const std::size_t size = std::min<std::size_t>(bytes.size(), PIPE_BUF);
      return sigpipeBlocked ? ::write(fd, bytes.data(), size)
                            : support::writeWithoutSigpipe(fd, bytes.data(), size);
    }
  }
  errno = EINVAL;
  return -1;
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

// A byte written here, never read, wakes both threads for good.
struct StdioTransport::WakePipe {
  WakePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw systemError(errno, "transport");
    readFd = ends[0];
    writeFd = ends[1];
  }
  ~WakePipe() {
    ::close(readFd);
    ::close(writeFd);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  void raise() const {
    const char wake = 0;
    while (::write(writeFd, &wake, 1) < 0 && errno == EINTR) {
    }
  }

  int readFd = -1;
  int writeFd = -1;
};

// Rung by senders when the writing thread waits idle for lines; cleared by
// that thread once awake.
struct StdioTransport::Doorbell {
  Doorbell() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd < 0) throw systemError(errno, "transport");
  }
  ~Doorbell() { ::close(fd); }
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  void ring() const {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  void clear() const {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

  const int fd;
};

// The reading side, shared with its thread so that the thread never touches
// the transport object itself. Before its thread starts, connect() reads what
// the input holds already and delivers the first line from its own thread.
struct StdioTransport::Reader {
  static constexpr std::size_t kReadChunk = 64 * 1024;

  Reader(int fd, std::shared_ptr<const WakePipe> wake) : inputFd(fd), wake(std::move(wake)) {}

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
  const std::shared_ptr<const WakePipe> wake;
  std::atomic<bool> stopping{false};
  std::thread thread;

 private:
  void deliverLine(std::string& line);
  void tooLong();
  void end(std::error_code error);
  // The events, once connected; null once stopping.
  const TransportEvents* connectedEvents() const { return stopping.load() ? nullptr : &events_; }

  // Set by connect(), before the thread starts, and read-only from then on.
  TransportEvents events_;
  std::string ahead_;  // read ahead after the held line; run() takes it first
  std::mutex mutex_;  // guards held_, handingOverOn_
  std::condition_variable changed_;
  std::optional<std::string> held_;
  // The thread delivering the held line, while it does.
  std::optional<std::thread::id> handingOverOn_;
};

// The writing side: the queue and the one thread that writes it out. A
// sender finding nothing queued and nothing being written writes its line
// itself, as far as the output takes it at once, and leaves the rest to that
// thread; a wake-up of the thread is saved on every answer that fits. The
// thread also waits for the peer to close its end of the input, which the
// reading thread cannot see while the server holds it back.
struct StdioTransport::Writer {
  static constexpr std::size_t kWriteChunk = 64 * 1024;

  struct Pending {
    std::string bytes;  // the line and its line feed
    std::function<void()> written;
  };

  Writer(int outputFd, int inputFd, std::shared_ptr<const WakePipe> wake,
         std::function<void(std::error_code)> failed, std::function<void()> hungUp)
      : outputFd(outputFd),
        kind(outputKind(outputFd)),
        inputFd(inputFd),
        wake(std::move(wake)),
        failed(std::move(failed)),
        hungUp(std::move(hungUp)) {}

  // Who writes out a line: at most one at a time, so that lines never
  // interleave.
  enum class Writing { nobody, thread, sender };

  // Writes the line at once or queues it; never waits for the output.
  void send(std::string bytes, std::function<void()>&& written);
  // Takes the output for the calling sender when it is free; otherwise
  // queues the line (false).
  bool claimForSender(std::string& bytes, std::function<void()>& written);
  // Writes what the output takes without waiting, from a sender's thread;
  // stops at the first error, which the writing thread meets again and
  // reports. The count of bytes written.
  std::size_t writeWithoutWaiting(std::string_view bytes) const;
  // Gives the output back after a sender's write of `lineSize` bytes: true
  // once the whole line is out; otherwise `rest` goes to the front of the
  // queue, or is dropped once stopped or failed.
  bool releaseFromSender(std::size_t lineSize, std::string&& rest, std::function<void()>& written);
  // Whether to ring the doorbell: lines wait, nobody writes and the thread
  // is idle. Under the mutex.
  bool wakesThread();
  void stop();
  // Until no sender writes any more; once stopped, for a moment at most.
  void waitForSenders();
  void run();
  // Until lines are queued and nobody writes; false once stopped or failed.
  bool waitForLines(std::unique_lock<std::mutex>& lock);
  // Polls `fd` for `events` beside the wake pipe, reporting the input's
  // hang-up meanwhile: fd's events, 0 once woken for good, or -errno.
  int poll(int fd, short events);
  // {} once written; operation_canceled when stopped first; else the error.
  std::error_code writeOut(std::string_view bytes);
  void fail(std::error_code error);
  std::deque<Pending> takeQueue();

  const int outputFd;
  const OutputKind kind;
  const int inputFd;
  const std::shared_ptr<const WakePipe> wake;
  const Doorbell doorbell;
  const std::function<void(std::error_code)> failed;
  const std::function<void()> hungUp;
  bool watching = static_cast<bool>(hungUp);  // writing thread only

  std::mutex mutex;  // guards queue, queuedBytes, failure, stopping, idle, writing
  std::condition_variable senderDone;  // a sender gave the output back
  std::deque<Pending> queue;
  std::size_t queuedBytes = 0;  // the queue and the lines being written
  std::error_code failure;
  bool stopping = false;
  bool idle = false;  // the thread waits for the doorbell
  Writing writing = Writing::nobody;
  std::thread thread;
};

void StdioTransport::Writer::send(std::string bytes, std::function<void()>&& written) {
  if (!claimForSender(bytes, written)) return;
  const std::size_t lineSize = bytes.size();
  const std::size_t done = writeWithoutWaiting(bytes);
  bytes.erase(0, done);
  if (!releaseFromSender(lineSize, std::move(bytes), written)) return;
  // Run here, with no lock of the transport's held, as the writing thread
  // would run it.
  if (written) written();
}

bool StdioTransport::Writer::claimForSender(std::string& bytes, std::function<void()>& written) {
  {
    std::lock_guard lock(mutex);
    if (failure) throw std::system_error(failure, "standard output");
    if (stopping) throw systemError(ENOTCONN, "standard output");
    // The line is counted as queued while it is out, as the thread's are.
    if (queue.empty() && writing == Writing::nobody) {
      writing = Writing::sender;
      queuedBytes += bytes.size();
      return true;
    }
    if (queuedBytes > 0 && queuedBytes + bytes.size() > maxQueuedBytes) {
      throw systemError(ENOBUFS, "standard output");
    }
    queuedBytes += bytes.size();
    queue.push_back(Pending{std::move(bytes), std::move(written)});
    if (!wakesThread()) return false;
  }
  doorbell.ring();
  return false;
}

std::size_t StdioTransport::Writer::writeWithoutWaiting(std::string_view bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (kind == OutputKind::stream) {
      // No room yet, or no stream at all (POLLNVAL). POLLERR and POLLHUP
      // come with an error that the write below meets.
      pollfd entry{outputFd, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (entry.revents & POLLNVAL)) break;
    }
    const ssize_t written = writeOnce(outputFd, kind, bytes.substr(done), false);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  return done;
}

bool StdioTransport::Writer::releaseFromSender(std::size_t lineSize, std::string&& rest,
                                               std::function<void()>& written) {
  const bool whole = rest.empty();
  Pending dropped;  // destroyed outside the lock: what its callback holds may call out
  bool ring = false;
  {
    std::lock_guard lock(mutex);
    writing = Writing::nobody;
    if (whole) {
      queuedBytes -= lineSize;
    } else if (stopping || failure) {
      queuedBytes -= lineSize;
      dropped = Pending{std::move(rest), std::move(written)};
    } else {
      queuedBytes -= lineSize - rest.size();
      queue.push_front(Pending{std::move(rest), std::move(written)});
    }
    ring = wakesThread();
  }
  senderDone.notify_all();
  if (ring) doorbell.ring();
  return whole;
}

bool StdioTransport::Writer::wakesThread() {
  if (!idle || writing != Writing::nobody || queue.empty()) return false;
  idle = false;
  return true;
}

void StdioTransport::Writer::stop() {
  std::lock_guard lock(mutex);
  stopping = true;
}

void StdioTransport::Writer::waitForSenders() {
  std::unique_lock lock(mutex);
  senderDone.wait(lock, [this] { return writing != Writing::sender; });
}

std::deque<StdioTransport::Writer::Pending> StdioTransport::Writer::takeQueue() {
  std::lock_guard lock(mutex);
  for (const Pending& line : queue) queuedBytes -= line.bytes.size();
  return std::exchange(queue, {});
}

void StdioTransport::Writer::run() {
  // A write to a pipe whose reader has gone raises SIGPIPE on this thread;
  // blocked here, it stays pending on this thread and ends with it, and the
  // write fails with EPIPE instead of ending the process.
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);

  for (;;) {
    // Lines queued together go out together, a few system calls for many
    // short answers; each callback runs once its line is out.
    std::vector<Pending> lines;
    std::size_t bytes = 0;
    {
      std::unique_lock lock(mutex);
      if (!waitForLines(lock)) return;
      writing = Writing::thread;
      while (!queue.empty() && (lines.empty() || bytes + queue.front().bytes.size() <= kWriteChunk)) {
        bytes += queue.front().bytes.size();
        lines.push_back(std::move(queue.front()));
        queue.pop_front();
      }
    }
    std::string joined;
    if (lines.size() > 1) {
      joined.reserve(bytes);
      for (const Pending& line : lines) joined += line.bytes;
    }
    const std::error_code error = writeOut(lines.size() > 1 ? joined : lines.front().bytes);
    if (error && error != std::errc::operation_canceled) {
      lines.clear();  // dropped, like the rest, before the failure is told
      return fail(error);
    }
    {
      std::lock_guard lock(mutex);
      writing = Writing::nobody;
      if (error) return;  // stopped
      queuedBytes -= bytes;
    }
    for (Pending& line : lines) {
      if (line.written) line.written();
    }
  }
}

bool StdioTransport::Writer::waitForLines(std::unique_lock<std::mutex>& lock) {
  while (!stopping && (queue.empty() || writing != Writing::nobody)) {
    idle = true;
    lock.unlock();
    const int seen = poll(doorbell.fd, POLLIN);
    if (seen > 0) doorbell.clear();
    lock.lock();
    idle = false;
    if (seen < 0) {
      lock.unlock();
      fail(std::error_code(-seen, std::generic_category()));
      return false;
    }
    if (seen == 0) return false;
  }
  return !stopping;
}

int StdioTransport::Writer::poll(int fd, short events) {
  for (;;) {
    // A negative descriptor is left out of the poll.
    pollfd entries[3] = {{wake->readFd, POLLIN, 0}, {fd, events, 0}, {watching ? inputFd : -1, POLLRDHUP, 0}};
    if (::poll(entries, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (entries[0].revents != 0) return 0;
    // A pipe reports POLLHUP once no writer is left, even with lines still
    // unread; a socket POLLRDHUP. Regular files and devices report neither,
    // and end by being read.
    if (entries[2].revents & (POLLHUP | POLLRDHUP | POLLERR)) {
      watching = false;
      hungUp();
    } else if (entries[2].revents & POLLNVAL) {
      watching = false;
    }
    if (entries[1].revents != 0) return entries[1].revents;
  }
}

std::error_code StdioTransport::Writer::writeOut(std::string_view bytes) {
  while (!bytes.empty()) {
    if (kind != OutputKind::file) {
      const int seen = poll(outputFd, POLLOUT);
      if (seen < 0) return {-seen, std::generic_category()};
      if (seen == 0) return std::make_error_code(std::errc::operation_canceled);
      if (seen & POLLNVAL) return std::make_error_code(std::errc::bad_file_descriptor);
      // POLLERR or POLLHUP: the write below tells which error it is.
    }
    const ssize_t written = writeOnce(outputFd, kind, bytes, true);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return {errno, std::generic_category()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

void StdioTransport::Writer::fail(std::error_code error) {
  {
    std::lock_guard lock(mutex);
    failure = error;
    if (writing == Writing::thread) writing = Writing::nobody;
  }
  // Destroyed outside the lock: what the callbacks hold may call out.
  takeQueue().clear();
  if (failed) failed(error);
}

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
  const std::string_view bytes(buffer.get(), static_cast<std::size_t>(count));
  const std::size_t newline = bytes.find('\n');
  if (newline == std::string_view::npos) {
    ahead_ = bytes;
    return;
  }
  std::lock_guard lock(mutex_);
  held_ = bytes.substr(0, newline);
  ahead_ = bytes.substr(newline + 1);
}

void StdioTransport::Reader::run() {
  std::string line;
  bool discarding = false;  // inside a line that exceeded the limit
  // Takes every complete line of `chunk`, keeping the start of the next.
  const auto take = [&](std::string_view chunk) {
    while (!chunk.empty()) {
      const std::size_t newline = chunk.find('\n');
      const std::string_view part = chunk.substr(0, newline);
      if (!discarding) {
        if (line.size() + part.size() > maxLineLength) {
          discarding = true;
          std::string().swap(line);
          tooLong();
        } else {
          line.append(part);
        }
      }
      if (newline == std::string_view::npos) break;
      if (discarding) {
        discarding = false;
      } else {
        deliverLine(line);
      }
      chunk.remove_prefix(newline + 1);
    }
  };
  take(ahead_);
  std::string().swap(ahead_);

  // Left uninitialised: only the pages that reads fill are ever touched.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
  for (;;) {
    pollfd entries[2] = {{inputFd, POLLIN, 0}, {wake->readFd, POLLIN, 0}};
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
      if (!discarding && !line.empty()) deliverLine(line);
      return end({});
    }
    take(std::string_view(buffer.get(), static_cast<std::size_t>(count)));
  }
}

StdioTransport::StdioTransport(int inputFd, int outputFd, ThreadStart threadStart)
    : inputFd_(inputFd), outputFd_(outputFd), threadStart_(threadStart) {}

StdioTransport::~StdioTransport() { disconnect(); }

void StdioTransport::connect(TransportEvents events) {
  std::shared_ptr<Reader> reader;
  {
    std::lock_guard lock(stateMutex_);
    if (connected_ || disconnected_) throw systemError(EISCONN, "transport");
    checkDescriptor(inputFd_, false, "standard input");
    checkDescriptor(outputFd_, true, "standard output");
    reader = std::make_shared<Reader>(inputFd_, std::make_shared<const WakePipe>());
    auto writer = std::make_shared<Writer>(outputFd_, inputFd_, reader->wake, std::move(events.outputFailed),
                                           std::move(events.hungUp));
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
  std::shared_ptr<Writer> writer;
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
  std::shared_ptr<Writer> writer;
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
  writer->takeQueue().clear();
}

}  // namespace orvane::mcp
