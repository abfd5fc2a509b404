/*
 * Splits bytes read from a descriptor into lines ending in a line feed. The unfinished tail stays
 * in buffer_ between calls, where a later next() can finish it or takeBuffered() can empty it.
 */
#include "tests/support/LineReader.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "tests/support/Descriptors.h"

namespace orvane::testing {

std::optional<std::string> LineReader::next() {
  // The deadline is set once per call, so the bound covers every read needed for one whole line.
  const auto deadline = std::chrono::steady_clock::now() + bound_;
  for (;;) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (fd_ < 0) return std::nullopt;
    if (!waitReadable(fd_, deadline)) throw WaitTimeout("timed out waiting for a line");
    char chunk[65536];
    const ssize_t count = ::read(fd_, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(count));
  }
}

std::string LineReader::takeBuffered() { return std::exchange(buffer_, {}); }

}  // namespace orvane::testing
