#include "mcp/StdioWriter.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/support/SignalFreeWrite.h"

namespace orvane::mcp {

StdioWriter::StdioWriter(Output output, int inputFd, std::shared_ptr<const support::WakePipe> wake,
                         std::function<void(std::error_code)> failed, std::function<void()> hungUp)
    : outputFd_(output.fd),
      kind_(outputKind(output.fd)),
      maxQueuedBytes_(output.maxQueuedBytes),
      sendersBlockSigpipe_(output.sendersBlockSigpipe),
      inputFd_(inputFd),
      wake_(std::move(wake)),
      failed_(std::move(failed)),
      hungUp_(std::move(hungUp)) {}

StdioWriter::OutputKind StdioWriter::outputKind(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return OutputKind::stream;
  if (S_ISSOCK(status.st_mode)) return OutputKind::socket;
  if (S_ISREG(status.st_mode)) return OutputKind::file;
  return OutputKind::stream;
}

ssize_t StdioWriter::writeOnce(std::string_view bytes, bool sigpipeBlocked) const {
  switch (kind_) {
    case OutputKind::socket:
      return ::send(outputFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    case OutputKind::file:
      return ::write(outputFd_, bytes.data(), bytes.size());
    case OutputKind::stream: {
      const std::size_t size = std::min<std::size_t>(bytes.size(), PIPE_BUF);
      return sigpipeBlocked ? ::write(outputFd_, bytes.data(), size)
                            : support::writeWithoutSigpipe(outputFd_, bytes.data(), size);
    }
  }
  errno = EINVAL;
  return -1;
}

void StdioWriter::send(std::string bytes, std::function<void()>&& written) {
  if (!claimForSender(bytes, written)) return;
  const std::size_t lineSize = bytes.size();
  const std::size_t done = writeWithoutWaiting(bytes);
  bytes.erase(0, done);
  if (!releaseFromSender(lineSize, std::move(bytes), written)) return;
  // Run here, with no lock of the transport's held, as the writing thread
  // would run it.
  if (written) written();
}

bool StdioWriter::claimForSender(std::string& bytes, std::function<void()>& written) {
  {
    std::lock_guard lock(mutex_);
    if (failure_) throw std::system_error(failure_, "standard output");
    if (stopping_) throw std::system_error(ENOTCONN, std::generic_category(), "standard output");
    // The line is counted as queued while it is out, as the thread's are.
    if (queue_.empty() && writing_ == Writing::nobody) {
      writing_ = Writing::sender;
      queuedBytes_ += bytes.size();
      return true;
    }
    if (queuedBytes_ > 0 && queuedBytes_ + bytes.size() > maxQueuedBytes_) {
      throw std::system_error(ENOBUFS, std::generic_category(), "standard output");
    }
    queuedBytes_ += bytes.size();
    queue_.push_back(Pending{std::move(bytes), std::move(written)});
    if (!wakesThread()) return false;
  }
  doorbell_.ring();
  return false;
}

std::size_t StdioWriter::writeWithoutWaiting(std::string_view bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (kind_ == OutputKind::stream) {
      // No room yet, or no stream at all (POLLNVAL). POLLERR and POLLHUP
      // come with an error that the write below meets.
      pollfd entry{outputFd_, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (entry.revents & POLLNVAL)) break;
    }
    const ssize_t written = writeOnce(bytes.substr(done), sendersBlockSigpipe_);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  return done;
}

bool StdioWriter::releaseFromSender(std::size_t lineSize, std::string&& rest, std::function<void()>& written) {
  const bool whole = rest.empty();
  Pending dropped;  // destroyed outside the lock: what its callback holds may call out
  bool ring = false;
  {
    std::lock_guard lock(mutex_);
    writing_ = Writing::nobody;
    if (whole) {
      queuedBytes_ -= lineSize;
    } else if (stopping_ || failure_) {
      queuedBytes_ -= lineSize;
      dropped = Pending{std::move(rest), std::move(written)};
    } else {
      queuedBytes_ -= lineSize - rest.size();
      queue_.push_front(Pending{std::move(rest), std::move(written)});
    }
    ring = wakesThread();
  }
  senderDone_.notify_all();
  if (ring) doorbell_.ring();
  return whole;
}

bool StdioWriter::wakesThread() {
  if (!idle_ || writing_ != Writing::nobody || queue_.empty()) return false;
  idle_ = false;
  return true;
}

void StdioWriter::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
}

void StdioWriter::waitForSenders() {
  std::unique_lock lock(mutex_);
  senderDone_.wait(lock, [this] { return writing_ != Writing::sender; });
}

void StdioWriter::dropQueued() { takeQueue().clear(); }

std::deque<StdioWriter::Pending> StdioWriter::takeQueue() {
  std::lock_guard lock(mutex_);
  for (const Pending& line : queue_) queuedBytes_ -= line.bytes.size();
  return std::exchange(queue_, {});
}

void StdioWriter::run() {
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
      std::unique_lock lock(mutex_);
      if (!waitForLines(lock)) return;
      writing_ = Writing::thread;
      while (!queue_.empty() && (lines.empty() || bytes + queue_.front().bytes.size() <= kWriteChunk)) {
        bytes += queue_.front().bytes.size();
        lines.push_back(std::move(queue_.front()));
        queue_.pop_front();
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
      std::lock_guard lock(mutex_);
      writing_ = Writing::nobody;
      if (error) return;  // stopped
      queuedBytes_ -= bytes;
    }
    for (Pending& line : lines) {
      if (line.written) line.written();
    }
  }
}

bool StdioWriter::waitForLines(std::unique_lock<std::mutex>& lock) {
  while (!stopping_ && (queue_.empty() || writing_ != Writing::nobody)) {
    idle_ = true;
    lock.unlock();
    const int seen = poll(doorbell_.fd(), POLLIN);
    if (seen > 0) doorbell_.clear();
    lock.lock();
    idle_ = false;
    if (seen < 0) {
      lock.unlock();
      fail(std::error_code(-seen, std::generic_category()));
      return false;
    }
    if (seen == 0) return false;
  }
  return !stopping_;
}

int StdioWriter::poll(int fd, short events) {
  for (;;) {
    // A negative descriptor is left out of the poll.
    pollfd entries[3] = {{wake_->readFd(), POLLIN, 0}, {fd, events, 0}, {watching_ ? inputFd_ : -1, POLLRDHUP, 0}};
    if (::poll(entries, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (entries[0].revents != 0) return 0;
    // A pipe reports POLLHUP once no writer is left, even with lines still
    // unread; a socket POLLRDHUP. Regular files and devices report neither,
    // and end by being read.
    if (entries[2].revents & (POLLHUP | POLLRDHUP | POLLERR)) {
      watching_ = false;
      hungUp_();
    } else if (entries[2].revents & POLLNVAL) {
      watching_ = false;
    }
    if (entries[1].revents != 0) return entries[1].revents;
  }
}

std::error_code StdioWriter::writeOut(std::string_view bytes) {
  while (!bytes.empty()) {
    if (kind_ != OutputKind::file) {
      const int seen = poll(outputFd_, POLLOUT);
      if (seen < 0) return {-seen, std::generic_category()};
      if (seen == 0) return std::make_error_code(std::errc::operation_canceled);
      if (seen & POLLNVAL) return std::make_error_code(std::errc::bad_file_descriptor);
      // POLLERR or POLLHUP: the write below tells which error it is.
    }
    const ssize_t written = writeOnce(bytes, true);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return {errno, std::generic_category()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

void StdioWriter::fail(std::error_code error) {
  {
    std::lock_guard lock(mutex_);
    failure_ = error;
    if (writing_ == Writing::thread) writing_ = Writing::nobody;
  }
  // Destroyed outside the lock: what the callbacks hold may call out.
  takeQueue().clear();
  if (failed_) failed_(error);
}

}  // namespace orvane::mcp
