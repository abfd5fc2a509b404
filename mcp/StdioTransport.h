// The standard-input/output transport: one JSON text per line over two file
// descriptors (0 and 1 for the real helper; pipes or sockets in tests).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "mcp/Transport.h"

namespace orvane::mcp {

class StdioWriter;

// Reads on a thread of its own (the input may be a pipe, a regular file or
// /dev/null) and writes on another, from a bounded queue, so that no sender
// ever waits for the reader of the output. While that thread is idle (nothing
// queued, nothing being written) a sender writes its line itself, as far as
// the output takes it without waiting, and queues the rest for the thread;
// `written` then runs in send(), once the transport's locks are released.
// Lines never overtake one another nor interleave. The writing thread also
// watches for the peer closing its end of the input while reading is held
// back. Never closes the descriptors.
//
// A reader that stops reading for good: its pipe fills, the writer waits for
// room without blocking anyone, the queue fills up to maxQueuedBytes and
// later sends fail with ENOBUFS (the server meanwhile stops reading input, as
// its answers are not going out). Nothing grows beyond the bound; disconnect()
// still returns at once, dropping what is queued.
//
// A reader that has gone (EPIPE), a full device (ENOSPC) or any other write
// error ends the output for good: outputFailed is reported once and every
// later send fails with that error; a sender's own write never reports it,
// it leaves the line to the writing thread, which does. No SIGPIPE reaches
// the process: sockets are written with MSG_NOSIGNAL, the writing thread keeps
// SIGPIPE blocked, and a sender's thread either keeps it blocked too (see
// Sigpipe) or blocks it for its write and takes back the one that write raised.
class StdioTransport final : public Transport {
 public:
  // Lines longer than this are answered as unreadable and discarded unread.
  static constexpr std::size_t maxLineLength = 4 * 1024 * 1024;
  // Lines queued and not yet written; one line is always taken when nothing
  // is queued, however long.
  static constexpr std::size_t maxQueuedBytes = 16 * 1024 * 1024;

  // When the reading and writing threads start. connect() itself reads what
  // the input holds already, without waiting, and delivers the first line
  // from the calling thread; an owner that answers that line on this thread
  // can leave the threads' start until after its answer is out.
  enum class ThreadStart {
    onConnect,       // connect() starts them, once it has delivered that line
    onStartThreads,  // startThreads() does; until then nothing more is read,
                     // and what the output does not take at once waits
  };

  // What a sender's write to a pipe or terminal may meet, SIGPIPE included.
  enum class Sigpipe {
    // Any thread may send, whatever its mask: each write of a sender blocks
    // SIGPIPE for itself and takes back the one it raised (three system
    // calls more per line).
    mayReachSenders,
    // The owner blocked SIGPIPE before the process started any thread, and
    // no thread unblocks it: a line then costs a sender one readiness check
    // and one write.
    blockedInEveryThread,
  };

  explicit StdioTransport(int inputFd = 0, int outputFd = 1, ThreadStart threadStart = ThreadStart::onConnect,
                          Sigpipe sigpipe = Sigpipe::mayReachSenders);
  ~StdioTransport() override;

  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;

  // Throws std::system_error when a descriptor can't be used, or when a
  // thread can't start (the transport is then disconnected).
  void connect(TransportEvents events) override;
  void send(std::string message, std::function<void()> written) override;
  void disconnect() override;
  // Starts the threads that connect() left, once; does nothing before
  // connect() or once disconnected. Throws as connect() does.
  void startThreads();

 private:
  struct Reader;

  const int inputFd_;
  const int outputFd_;
  const ThreadStart threadStart_;
  const Sigpipe sigpipe_;

  std::mutex stateMutex_;  // guards connected_, disconnected_, threadsStarted_, reader_, writer_
  bool connected_ = false;
  bool threadsStarted_ = false;
  bool disconnected_ = false;
  std::shared_ptr<Reader> reader_;
  std::shared_ptr<StdioWriter> writer_;
};

}  // namespace orvane::mcp
