#include "app/Diagnostics.h"

#include <unistd.h>

#include <string>

namespace orvane::app {

void reportLine(std::string_view text) {
  const std::string line = "Orvane: " + std::string(text) + "\n";
  // One write, so that lines from different threads do not mix.
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace orvane::app
