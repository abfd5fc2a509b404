#include "mcp/StdioTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace orvane::mcp {
namespace {

std::system_error systemError(int code, const char* what) {
  return std::system_error(code, std::generic_category(), what);
}

bool isSocket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// Checks that the descriptor is open for the given direction.
void checkDescriptor(int fd, bool forWriting, const char* what) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) throw systemError(errno, what);
  const int mode = flags & O_ACCMODE;
  if (mode == (forWriting ? O_RDONLY : O_WRONLY)) throw systemError(EBADF, what);
}

// Waits until the descriptor is ready after EAGAIN (a non-blocking descriptor).
void waitUntilReady(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

// Blocks SIGPIPE on the calling thread for its lifetime, so that a write to a
// closed pipe fails with EPIPE instead of ending the process; a SIGPIPE raised
// meanwhile is consumed before the mask is restored. No handler is installed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
  }
  ~SigpipeBlock() {
    if (raised_ && !wasPending_) {
      const timespec zero{};
      while (sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  void noteEpipe() { raised_ = true; }

 private:
  sigset_t pipeSet_;
  sigset_t previous_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

// The reading side, shared with its thread so that the thread never touches
// the transport object itself.
struct StdioTransport::Reader {
  Reader(int fd, TransportEvents events) : inputFd(fd), events(std::move(events)) {}
  ~Reader() {
    if (wakeRead >= 0) ::close(wakeRead);
    if (wakeWrite >= 0) ::close(wakeWrite);
  }

  void run();
  void deliverLine(std::string& line);
  void end(std::error_code error);

  const int inputFd;
  const TransportEvents events;
  int wakeRead = -1;  // a byte here, or its writer closing, ends the thread
  int wakeWrite = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

void StdioTransport::Reader::deliverLine(std::string& line) {
  if (!stopping.load()) events.line(std::move(line));
  line.clear();
}

void StdioTransport::Reader::end(std::error_code error) {
  if (!stopping.load()) events.ended(error);
}

void StdioTransport::Reader::run() {
  std::string line;
  bool discarding = false;  // inside a line that exceeded the limit
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    pollfd entries[2] = {{inputFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return end(std::error_code(errno, std::generic_category()));
    }
    if (entries[1].revents != 0 || stopping.load()) return;
    if (entries[0].revents & POLLNVAL) return end(std::make_error_code(std::errc::bad_file_descriptor));

    const ssize_t count = ::read(inputFd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return end(std::error_code(errno, std::generic_category()));
    }
    if (count == 0) {
      // A last line without a line feed is still a line.
      if (!discarding && !line.empty()) deliverLine(line);
      return end({});
    }

    std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    while (!chunk.empty()) {
      const std::size_t newline = chunk.find('\n');
      const std::string_view part = chunk.substr(0, newline);
      if (!discarding) {
        if (line.size() + part.size() > maxLineLength) {
          discarding = true;
          std::string().swap(line);
          if (!stopping.load()) events.lineTooLong();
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
  }
}

StdioTransport::StdioTransport(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {}

StdioTransport::~StdioTransport() { disconnect(); }

void StdioTransport::connect(TransportEvents events) {
  std::lock_guard lock(stateMutex_);
  if (connected_ || disconnected_) throw systemError(EISCONN, "transport");
  checkDescriptor(inputFd_, false, "standard input");
  checkDescriptor(outputFd_, true, "standard output");
  outputIsSocket_ = isSocket(outputFd_);

  auto reader = std::make_shared<Reader>(inputFd_, std::move(events));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw systemError(errno, "transport");
  reader->wakeRead = wake[0];
  reader->wakeWrite = wake[1];
  reader->thread = std::thread([reader] { reader->run(); });
  reader_ = std::move(reader);
  connected_ = true;
}

void StdioTransport::send(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line.push_back('\n');

  std::lock_guard output(outputMutex_);
  bool outputIsSocket = false;
  {
    std::lock_guard lock(stateMutex_);
    if (!connected_ || disconnected_) throw systemError(ENOTCONN, "standard output");
    outputIsSocket = outputIsSocket_;
  }
  std::optional<SigpipeBlock> sigpipeBlock;
  if (!outputIsSocket) sigpipeBlock.emplace();
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = outputIsSocket
                                ? ::send(outputFd_, rest.data(), rest.size(), MSG_NOSIGNAL)
                                : ::write(outputFd_, rest.data(), rest.size());
    if (written < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        waitUntilReady(outputFd_, POLLOUT);
        continue;
      }
      if (error == EPIPE && sigpipeBlock) sigpipeBlock->noteEpipe();
      throw systemError(error, "standard output");
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void StdioTransport::disconnect() {
  std::shared_ptr<Reader> reader;
  {
    std::lock_guard lock(stateMutex_);
    if (disconnected_) return;
    disconnected_ = true;
    reader = std::move(reader_);
  }
  if (reader) {
    reader->stopping.store(true);
    const char wake = 0;
    while (::write(reader->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    if (reader->thread.get_id() == std::this_thread::get_id()) {
      reader->thread.detach();
    } else {
      reader->thread.join();
    }
  }
  // A line being written is finished before the descriptors may be closed.
  std::lock_guard output(outputMutex_);
}

}  // namespace orvane::mcp
