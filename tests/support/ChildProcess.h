// A child program with pipes on its standard streams, for tests (and
// benchmarks) that run real processes: started optionally as another user,
// socket-activated, or with default signal dispositions as a launcher starts
// it; every read and wait is bounded. Also a program run to its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/LineReader.h"

namespace orvane::testing {

struct ChildOptions {
  std::vector<std::string> arguments{};    // the program's path first
  std::vector<std::string> environment{};  // "NAME=value", added to or replacing ours
  std::optional<uid_t> user{};             // run as this user and its group id (needs root)
  std::optional<mode_t> umask{};
  // Handed over as descriptor 3 with LISTEN_PID and LISTEN_FDS, the way
  // systemd starts a socket-activated service.
  std::optional<int> activationSocket{};
  bool closeStandardInput = false;   // start with descriptor 0 closed
  bool closeStandardOutput = false;  // start with descriptor 1 closed
  bool shareStandardError = false;   // write to our standard error instead of a pipe
  // Start with default signal dispositions and an empty signal mask (this
  // process ignores SIGPIPE), as an MCP client or a service manager does.
  bool defaultSignals = false;
  // Runs in the child just before exec (e.g. to set a resource limit).
  std::function<void()> inChild{};
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();  // kills and reaps it if it still runs, closes the pipes
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes the bytes to its standard input (blocking); false when that fails.
  bool write(std::string_view bytes);
  // Writes the line and a line feed to its standard input.
  void send(std::string_view line);
  // Closes its standard input.
  void closeInput();
  // The next line of its standard output; none at its end. Throws
  // WaitTimeout when no line comes within kWaitBound.
  std::optional<std::string> readLine() { return output_.next(); }
  // send() then readLine().
  std::optional<std::string> command(std::string_view line);
  // Whether its standard output ended inside a line.
  bool endedInsideLine() const { return output_.hasBuffered(); }

  // Everything left on standard output, or on standard error, up to its end
  // (throws WaitTimeout after kWaitBound).
  std::string readRemainingOutput();
  std::string readErrorOutput();
  // Both of them, once the process has ended.
  std::string remainingOutput() { return readRemainingOutput() + readErrorOutput(); }
  // Reads standard output and error together up to their ends, appending
  // to `out` and `err`; false at the deadline.
  bool collectOutput(std::string& out, std::string& err, std::chrono::steady_clock::time_point deadline);

  // Whether it has not ended yet (it is not reaped).
  bool running() const;
  // Sends the signal and waits for it to end; returns its wait status.
  int kill(int signal);
  // Waits for it to end: its wait status; none after kWaitBound.
  std::optional<int> waitExit();

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int outputFd_ = -1;
  int error_ = -1;
  LineReader output_;
  std::optional<int> status_;
};

struct ProgramResult {
  int exitCode = -1;  // -1 when it didn't exit normally or was killed at the bound
  std::string out;
  std::string err;
};

// Runs a program to its end with empty standard input and collects its
// output; killed when still running after kProgramBound.
ProgramResult runProgram(const std::vector<std::string>& arguments, std::vector<std::string> environment = {},
                         std::function<void()> inChild = {});

}  // namespace orvane::testing
