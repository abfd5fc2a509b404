// Fixtures of the IPC layer's tests: a fresh runtime directory, peer
// processes running the peer program, raw sockets that speak (or abuse) the
// wire, and calls that wait for their outcome.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ipc/Connection.h"
#include "platform/ipc/detail/Socket.h"
#include "platform/ipc/detail/UniqueFd.h"
#include "tests/platform/ipc/TestService.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Descriptors.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane::ipc::testing {

using detail::UniqueFd;

using orvane::testing::RuntimeDirectory;

struct PeerOptions {
  explicit PeerOptions(std::vector<std::string> programArguments,
                       std::vector<std::string> extraEnvironment = {})
      : arguments(std::move(programArguments)), environment(std::move(extraEnvironment)) {}

  std::vector<std::string> arguments;  // after the program's name
  // Extra or replaced environment entries ("NAME=value").
  std::vector<std::string> environment;
  // Becomes descriptor 3 of the peer, announced with LISTEN_PID/LISTEN_FDS.
  int activationSocket = -1;
  // Run as this user and group (needs root).
  std::optional<uid_t> user;
  // Runs in the child just before exec (e.g. to set a resource limit).
  std::function<void()> inChild;
};

// A running peer program; killed and reaped when destroyed.
class PeerProcess {
 public:
  explicit PeerProcess(const PeerOptions& options);

  pid_t pid() const { return child_.pid(); }
  // The next line of its standard output; none at its end (throws after the bound).
  std::optional<std::string> readLine() { return child_.readLine(); }
  // Kills it and waits until it is gone.
  void kill() { child_.kill(SIGKILL); }

 private:
  orvane::testing::ChildProcess child_;
};

// The outcome of one call: the reply's values or the error handler's error.
using CallResult = std::variant<Values, ConnectionError>;

// Sends one message wanting a reply and waits for its outcome (failing the
// test after the bound).
CallResult call(const std::shared_ptr<Connection>& connection, const std::string& selector,
                Values arguments);
// The text of an echo: reply, or "error <code>".
std::string describe(const CallResult& result);

std::shared_ptr<Connection> activated(std::shared_ptr<Connection> connection);

// Raw peers.
UniqueFd rawConnect(const std::filesystem::path& path);
// A socket bound at the path, listening or (closed at once) left stale.
UniqueFd rawBind(const std::filesystem::path& path, bool listening);
// Waits for the next peer of a listening raw socket.
UniqueFd rawAccept(int fd);
struct RawPacket {
  bool closed = false;  // the other side went away
  std::vector<std::uint8_t> bytes;
};
// Waits for the next packet (failing the test after the bound).
RawPacket rawReceive(int fd);
void rawSend(int fd, const std::vector<std::uint8_t>& bytes, std::vector<int> descriptors = {});

using orvane::testing::openDescriptorCount;
using orvane::testing::settledDescriptorCount;

}  // namespace orvane::ipc::testing
