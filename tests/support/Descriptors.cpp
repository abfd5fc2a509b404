/*
 * Descriptor helpers for tests: waitReadable bounds each wait with poll, readToEnd loops on it to
 * drain a stream to end of file, writeAll repeats writes until every byte is out, and the count
 * functions list /proc/self/fd, retrying until an expected count appears or the bound runs out.
 */
#include "tests/support/Descriptors.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "tests/support/WaitBound.h"

namespace orvane::testing {

bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass so an interrupted poll does not restart the full wait; rounding up
    // avoids a zero timeout for a sub-millisecond remainder.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    // POLLHUP and POLLERR also make poll return a positive count, so a hung-up pipe counts as
    // readable and the next read sees end of file.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write advances past what was written and retries the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string readToEnd(int& fd, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  while (fd >= 0) {
    if (!waitReadable(fd, deadline)) throw WaitTimeout("timed out waiting for the end of a child's output");
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "read");
    if (got == 0) {
      ::close(fd);
      fd = -1;
    } else {
      text.append(chunk, static_cast<std::size_t>(got));
    }
  }
  return text;
}

int openDescriptorCount() {
  int count = 0;
  // The iterator's own open descriptor on the directory is listed too, so counts are comparable
  // only with one another.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

int settledDescriptorCount(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  for (;;) {
    const int count = openDescriptorCount();
    if (count == expected || std::chrono::steady_clock::now() >= deadline) return count;
    // Rechecks every millisecond until the count matches or the bound passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace orvane::testing
