// The standard-input/output transport: one JSON text per line over two file
// descriptors (0 and 1 for the real helper; pipes or sockets in tests).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "mcp/Transport.h"

namespace orvane::mcp {

// Reads on a thread of its own (the input may be a pipe, a regular file or
// /dev/null); writes whole lines under one lock. Never closes the descriptors.
// A peer that has closed its end never raises SIGPIPE in this process: the
// writer sends with MSG_NOSIGNAL on sockets and otherwise blocks SIGPIPE on
// the writing thread for the write, consuming the one it raised.
class StdioTransport final : public Transport {
 public:
  // Lines longer than this are answered as unreadable and discarded unread.
  static constexpr std::size_t maxLineLength = 4 * 1024 * 1024;

  explicit StdioTransport(int inputFd = 0, int outputFd = 1);
  ~StdioTransport() override;

  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;

  void connect(TransportEvents events) override;
  void send(std::string_view message) override;
  void disconnect() override;

 private:
  struct Reader;

  const int inputFd_;
  const int outputFd_;

  std::mutex stateMutex_;  // guards connected_, disconnected_, outputIsSocket_, reader_
  bool connected_ = false;
  bool disconnected_ = false;
  bool outputIsSocket_ = false;
  std::shared_ptr<Reader> reader_;

  std::mutex outputMutex_;  // guards writes to outputFd_ (the one write path)
};

}  // namespace orvane::mcp
