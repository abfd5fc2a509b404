// Test support for the broker's multi-process tests: a child program with
// pipes to its standard input, output and error, run optionally as another
// user, and a fresh runtime directory. Shared by tests/broker-vocabulary and
// tests/broker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// Upper bound for anything a test waits for; reaching it fails the wait.
inline constexpr std::chrono::seconds kWaitBound{30};

struct ChildOptions {
  std::vector<std::string> arguments{};   // the program's path first
  std::vector<std::string> environment{};  // "NAME=value", added to or replacing ours
  std::optional<uid_t> user{};           // run as this user and its group id (needs root)
  std::optional<mode_t> umask{};
  // Handed over as descriptor 3 with LISTEN_PID and LISTEN_FDS, the way
  // systemd starts a socket-activated service.
  std::optional<int> activationSocket{};
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();  // kills and reaps it if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes one line to its standard input.
  void send(const std::string& line);
  // Closes its standard input.
  void closeInput();
  // The next line of its standard output; none at its end or after the bound.
  std::optional<std::string> readLine();
  // send() then readLine().
  std::optional<std::string> command(const std::string& line);

  // Whether it has not ended yet (it is not reaped).
  bool running() const;
  // Sends the signal and waits for it to end; returns its wait status.
  int kill(int signal);
  // Waits for it to end; none after the bound.
  std::optional<int> waitExit();
  // Everything written to standard output and error that has not been read,
  // once the process has ended.
  std::string remainingOutput();

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

// A fresh directory under /tmp, readable and searchable by every user,
// removed with its contents on destruction.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A listening local sequential-packet socket bound at the path (replacing
// whatever is there), which every user may connect to.
int listeningSocket(const std::filesystem::path& path);

// Points XDG_RUNTIME_DIR of this test process at a fresh directory, once,
// before any thread starts; returns it. Children get it by their environment.
const std::filesystem::path& processRuntimeDirectory();

}  // namespace orvane::testing
