/*
 * Fills a buffer from one offset of a file with repeated pread calls until it is full or a read
 * fails.
 */
#include "platform/support/FileRead.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace orvane::support {

bool readExactlyAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  constexpr auto kLastOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::size_t done = 0;
  while (done < out.size()) {
    // Refuses any position past the largest off_t: an offset at that maximum with one byte done
    // returns false.
    if (offset > kLastOffset || done > kLastOffset - offset) return false;
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means end of file, so a short file ends the loop with false.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace orvane::support
