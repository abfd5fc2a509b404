// A running OrvaneMCP child process with pipes on its standard input, output
// and error, for process-level tests. Every wait has a generous upper bound
// and throws std::runtime_error when it runs out, so no test can hang.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::testing {

struct HelperProcessOptions {
  bool closeStandardInput = false;   // start the child with descriptor 0 closed
  bool closeStandardOutput = false;  // start the child with descriptor 1 closed
};

class HelperProcess {
 public:
  static constexpr std::chrono::seconds kBound{30};

  using Options = HelperProcessOptions;

  // Starts the executable (default: the built OrvaneMCP) with no arguments.
  explicit HelperProcess(Options options);
  HelperProcess() : HelperProcess(Options{}) {}
  explicit HelperProcess(std::string executable, Options options = {});
  // Kills the child when it is still running, reaps it and closes the pipes.
  ~HelperProcess();

  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Writes the bytes to the child's standard input (blocking until written).
  void write(std::string_view bytes);
  // Writes the line followed by a line feed.
  void send(std::string_view line) { write(std::string(line) + "\n"); }
  // Closes the child's standard input: the end of its input.
  void closeInput();

  // The next line of the child's standard output without its line feed;
  // none at end of output.
  std::optional<std::string> readLine();
  // Everything left on standard output, up to end of output.
  std::string readRemainingOutput();
  // Everything on standard error, up to end of output (after the child's exit).
  std::string readErrorOutput();

  // Waits for the child to end: its exit status, or 128 + the signal number.
  int waitForExit();

  pid_t pid() const { return pid_; }

 private:
  std::string readToEnd(int& fd, std::string& buffer);

  pid_t pid_ = -1;
  int pidFd_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string outputBuffer_;
  std::string errorBuffer_;
  std::optional<int> exitStatus_;
};

}  // namespace orvane::testing
