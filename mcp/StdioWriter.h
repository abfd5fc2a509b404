// The writing side of the standard-input/output transport: a bounded queue of
// whole lines and the one thread that writes it out. StdioTransport only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/support/Doorbell.h"
#include "platform/support/WakePipe.h"

namespace orvane::mcp {

// A sender finding nothing queued and nothing being written writes its line
// itself, as far as the output takes it at once, and leaves the rest to the
// thread; a wake-up of the thread is saved on every answer that fits. Lines
// never overtake one another nor interleave. The thread also waits for the
// peer to close its end of the input, which the reading thread cannot see
// while the server holds reading back. Never closes the descriptors.
class StdioWriter {
 public:
  struct Output {
    int fd;
    // Lines queued and not yet written; one line is always taken when
    // nothing is queued, however long.
    std::size_t maxQueuedBytes;
    // Every thread that sends keeps SIGPIPE blocked: a sender's write then
    // needs no guard of its own.
    bool sendersBlockSigpipe;
  };

  // `failed` is told once when the output fails for good; `hungUp` (may be
  // empty) once when the peer closes its end of `inputFd`. Both from the
  // writing thread. The wake pipe, once raised, ends the thread.
  StdioWriter(Output output, int inputFd, std::shared_ptr<const support::WakePipe> wake,
              std::function<void(std::error_code)> failed, std::function<void()> hungUp);

  StdioWriter(const StdioWriter&) = delete;
  StdioWriter& operator=(const StdioWriter&) = delete;

  // Writes the line (with its line feed) at once or queues it; never waits
  // for the output. `written` runs once it is out, here when this sender
  // wrote it all. Throws std::system_error as Transport::send() says.
  void send(std::string bytes, std::function<void()>&& written);
  // The writing thread's body: until stopped and woken, or the output fails.
  void run();
  // Refuses later sends; the thread ends once the wake pipe is raised.
  void stop();
  // Until no sender writes any more; once stopped, for a moment at most.
  void waitForSenders();
  // Drops the lines never written, outside every lock.
  void dropQueued();

  // Runs run(); started and joined by the transport.
  std::thread thread;

 private:
  // How the output is written without ever blocking the writer for good.
  enum class OutputKind {
    socket,  // send() with MSG_DONTWAIT, after poll() when full
    file,    // a regular file never waits for a reader: plain write()
    stream,  // pipe, terminal, device: poll() for room, then at most PIPE_BUF
             // bytes, which a pipe with room takes without blocking
  };
  // Who writes out a line: at most one at a time, so that lines never
  // interleave.
  enum class Writing { nobody, thread, sender };

  struct Pending {
    std::string bytes;  // the line and its line feed
    std::function<void()> written;
  };

  static constexpr std::size_t kWriteChunk = 64 * 1024;

  static OutputKind outputKind(int fd);
  // One write of the output's kind, once a stream has room: what the system
  // call returned, with its errno. A stream written from a thread that does
  // not keep SIGPIPE blocked is written so that the signal never reaches the
  // process.
  ssize_t writeOnce(std::string_view bytes, bool sigpipeBlocked) const;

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
  // Until lines are queued and nobody writes; false once stopped or failed.
  bool waitForLines(std::unique_lock<std::mutex>& lock);
  // Polls `fd` for `events` beside the wake pipe, reporting the input's
  // hang-up meanwhile: fd's events, 0 once woken for good, or -errno.
  int poll(int fd, short events);
  // {} once written; operation_canceled when stopped first; else the error.
  std::error_code writeOut(std::string_view bytes);
  void fail(std::error_code error);
  std::deque<Pending> takeQueue();

  const int outputFd_;
  const OutputKind kind_;
  const std::size_t maxQueuedBytes_;
  const bool sendersBlockSigpipe_;
  const int inputFd_;
  const std::shared_ptr<const support::WakePipe> wake_;
  const support::Doorbell doorbell_;
  const std::function<void(std::error_code)> failed_;
  const std::function<void()> hungUp_;
  bool watching_ = static_cast<bool>(hungUp_);  // writing thread only

  std::mutex mutex_;  // guards queue_, queuedBytes_, failure_, stopping_, idle_, writing_
  std::condition_variable senderDone_;  // a sender gave the output back
  std::deque<Pending> queue_;
  std::size_t queuedBytes_ = 0;  // the queue and the lines being written
  std::error_code failure_;
  bool stopping_ = false;
  bool idle_ = false;  // the thread waits for the doorbell
  Writing writing_ = Writing::nobody;
};

}  // namespace orvane::mcp
