#include "platform/support/SignalFreeWrite.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace orvane::support {

namespace {

// Keeps SIGPIPE from the process while it lives: blocked on this thread, and
// the one that the guarded write raised (not one pending before) taken back
// before the thread's mask is restored. errno is left as that write set it.
class SigpipeHeldBack {
 public:
  SigpipeHeldBack() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    pendingBefore_ = sigismember(&pendingBefore, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previousMask_);
  }
  ~SigpipeHeldBack() {
    const int savedErrno = errno;
    if (raised_ && !pendingBefore_) {
      const timespec noWait{0, 0};
      while (sigtimedwait(&pipeOnly_, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    errno = savedErrno;
  }
  SigpipeHeldBack(const SigpipeHeldBack&) = delete;
  SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

  // Told what the write returned, with its errno: only EPIPE raises SIGPIPE.
  void noteResult(ssize_t written) { raised_ = written < 0 && errno == EPIPE; }

 private:
  sigset_t pipeOnly_;
  sigset_t previousMask_;
  bool pendingBefore_ = false;
  bool raised_ = false;
};

}  // namespace

ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size) {
  SigpipeHeldBack heldBack;
  const ssize_t written = ::write(fd, data, size);
  heldBack.noteResult(written);
  return written;
}

ssize_t writeAtOnceWithoutSigpipe(int fd, const void* data, std::size_t size) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return -1;
  // A file on disk never waits for a reader.
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return ::write(fd, data, size);

  SigpipeHeldBack heldBack;
  // Pipes and sockets take a write that must not wait for room without
  // touching the flags of their open file description, which other
  // processes may share: a pipe then takes up to PIPE_BUF bytes whole or
  // refuses them with EAGAIN.
  iovec bytes{const_cast<void*>(data), size};
  ssize_t written = ::pwritev2(fd, &bytes, 1, -1, RWF_NOWAIT);
  if (written < 0 && errno == EOPNOTSUPP) {
    // A terminal, a device, or a pipe of an older kernel: written only when
    // it reports room now, which up to PIPE_BUF bytes of a pipe fill at once.
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, 0);
    if (ready == 1 && (entry.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      written = ::write(fd, data, size);
    } else {
      errno = ready < 0 ? errno : (entry.revents & POLLNVAL) != 0 ? EBADF : EAGAIN;
      written = -1;
    }
  }
  heldBack.noteResult(written);
  return written;
}

}  // namespace orvane::support
