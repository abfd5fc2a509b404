// The helper's only diagnostic channel: single lines "OrvaneMCP: " + message
// on standard error. Callable from any thread; keeps no state, takes no lock.
#pragma once

#include <string_view>

namespace orvane {

class MCPDiagnostics {
 public:
  MCPDiagnostics() = delete;

  // Writes "OrvaneMCP: " + message + "\n" to descriptor 2 in one write. A
  // failed write is ignored: the line is lost, nothing is retried, and a
  // closed reader never raises SIGPIPE in this process.
  static void report(std::string_view message);
};

}  // namespace orvane
