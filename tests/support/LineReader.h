// Reads lines from a pipe or socket, each within a bound, for tests that
// drive a process or a transport the way a line-based peer does.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/WaitBound.h"

namespace orvane::testing {

class LineReader {
 public:
  explicit LineReader(int fd = -1, std::chrono::milliseconds bound = kWaitBound) : fd_(fd), bound_(bound) {}

  // The next line without its line feed; none at end of file. Throws
  // WaitTimeout when no whole line arrives within the bound.
  std::optional<std::string> next();
  // What was read after the last whole line (a line the input ended inside).
  std::string takeBuffered();
  bool hasBuffered() const { return !buffer_.empty(); }

 private:
  int fd_;
  std::chrono::milliseconds bound_;
  std::string buffer_;
};

}  // namespace orvane::testing
