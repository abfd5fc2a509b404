// The helper's only diagnostic channel: single lines "OrvaneMCP: " + message
// on standard error. Callable from any thread; keeps no state, takes no lock.
#pragma once

#include <limits.h>

#include <cstddef>
#include <string_view>

namespace orvane {

class MCPDiagnostics {
 public:
  MCPDiagnostics() = delete;

  // The longest line written: what a pipe takes in one piece.
  static constexpr std::size_t maxLineBytes = PIPE_BUF;

  // Writes "OrvaneMCP: " + message + "\n" to descriptor 2 in one write, which
  // never waits: a line that standard error cannot take at once (full, or
  // closed) is lost, nothing is retried, and a closed reader never raises
  // SIGPIPE in this process. A line never goes out in part: a message too
  // long for maxLineBytes is cut at a character boundary and ends in "…".
  static void report(std::string_view message);
};

}  // namespace orvane
