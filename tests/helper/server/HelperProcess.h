// A running OrvaneMCP child process with pipes on its standard input, output
// and error, started as an MCP client starts it, for process-level tests and
// benchmarks. Every wait has a generous upper bound and throws
// std::runtime_error when it runs out, so no test can hang.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/ChildProcess.h"

namespace orvane::testing {

struct HelperProcessOptions {
  bool closeStandardInput = false;   // start the child with descriptor 0 closed
  bool closeStandardOutput = false;  // start the child with descriptor 1 closed
  // When set, the child's descriptor 1 instead of the output pipe (/dev/full,
  // or a pipe whose reading end the test holds); readLine() then sees none.
  int standardOutput = -1;
};

class HelperProcess {
 public:
  using Options = HelperProcessOptions;

  // Starts the executable (default: the built OrvaneMCP) with no arguments.
  explicit HelperProcess(Options options);
  HelperProcess() : HelperProcess(Options{}) {}
  explicit HelperProcess(std::string executable, Options options = {});

  // Writes the bytes to the child's standard input (blocking until written).
  void write(std::string_view bytes);
  // Writes the line followed by a line feed.
  void send(std::string_view line) { write(std::string(line) + "\n"); }
  // Closes the child's standard input: the end of its input.
  void closeInput() { child_.closeInput(); }

  // The next line of the child's standard output without its line feed;
  // none at end of output.
  std::optional<std::string> readLine();
  // Everything left on standard output, up to end of output.
  std::string readRemainingOutput() { return child_.readRemainingOutput(); }
  // Everything on standard error, up to end of output (after the child's exit).
  std::string readErrorOutput() { return child_.readErrorOutput(); }

  // Waits for the child to end: its exit status, or 128 + the signal number.
  int waitForExit();

  pid_t pid() const { return child_.pid(); }

  // The most memory the running child has held so far (its peak resident
  // set, VmHWM), in bytes.
  std::size_t peakMemory() const;

 private:
  ChildProcess child_;
};

}  // namespace orvane::testing
