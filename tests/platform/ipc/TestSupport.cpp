#include "tests/platform/ipc/TestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

#include "platform/ipc/Limits.h"

extern char** environ;

namespace orvane::ipc::testing {

namespace {

constexpr int kBoundMilliseconds =
    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kGenerousBound).count());

// Writes the number into the buffer, async-signal-safely (between fork and exec).
void formatNumber(char* out, long value) {
  char digits[24];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (length > 0) *out++ = digits[--length];
  *out = '\0';
}

}  // namespace

RuntimeDirectory::RuntimeDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-ipc-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Reachable by the unprivileged peers some tests start.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all |
                                          std::filesystem::perms::group_exec |
                                          std::filesystem::perms::others_exec);
  if (const char* value = std::getenv("XDG_RUNTIME_DIR")) previous_ = value;
  ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

RuntimeDirectory::~RuntimeDirectory() {
  if (previous_) {
    ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

PeerProcess::PeerProcess(const PeerOptions& options) {
  // Everything the child needs is prepared here: between fork and exec it
  // may only make async-signal-safe calls.
  std::vector<std::string> arguments{ORVANE_IPC_TEST_PEER};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto name = text.substr(0, text.find('=') + 1);
    bool replaced = name.rfind("LISTEN_", 0) == 0;
    for (const auto& extra : options.environment) replaced |= extra.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  if (options.activationSocket >= 0) {
    environment.push_back("LISTEN_FDS=1");
    environment.push_back("LISTEN_PID=" + std::string(24, '\0'));
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* listenPid = options.activationSocket >= 0 ? envp[envp.size() - 2] + std::strlen("LISTEN_PID=")
                                                  : nullptr;

  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  const int activation = options.activationSocket;
  const bool dropPrivileges = options.user.has_value();
  const uid_t user = options.user.value_or(0);

  pid_ = ::fork();
  if (pid_ == 0) {
    if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0) ::_exit(126);
    if (activation >= 0) {
      if (activation == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else if (::dup2(activation, 3) < 0) {
        ::_exit(126);
      }
      formatNumber(listenPid, ::getpid());
    }
    if (dropPrivileges) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  input_.reset(input[1]);
  output_.reset(output[0]);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

PeerProcess::~PeerProcess() { kill(); }

std::optional<std::string> PeerProcess::readLine() {
  const auto deadline = std::chrono::steady_clock::now() + kGenerousBound;
  while (true) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !output_) return std::nullopt;
    pollfd ready{output_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t count = ::read(output_.get(), buffer, sizeof(buffer));
    if (count <= 0) return std::nullopt;
    buffered_.append(buffer, static_cast<std::size_t>(count));
  }
}

void PeerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  input_.reset();
  output_.reset();
}

CallResult call(const std::shared_ptr<Connection>& connection, const std::string& selector,
                Values arguments) {
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto settled = std::make_shared<std::once_flag>();
  auto settle = [promise, settled](CallResult result) {
    std::call_once(*settled, [&] { promise->set_value(std::move(result)); });
  };
  auto future = promise->get_future();
  connection->remoteObjectProxy([settle](const ConnectionError& error) { settle(error); })
      .invoke(selector, std::move(arguments), [settle](Values values) { settle(std::move(values)); });
  if (future.wait_for(kGenerousBound) != std::future_status::ready) {
    ADD_FAILURE() << selector << " got neither reply nor error";
    return ConnectionError(ConnectionErrorCode::invalidated, "no outcome");
  }
  return future.get();
}

std::string describe(const CallResult& result) {
  if (const auto* error = std::get_if<ConnectionError>(&result)) {
    return "error " + std::to_string(static_cast<int>(error->code()));
  }
  const auto& values = std::get<Values>(result);
  if (values.empty()) return "no values";
  if (const auto text = valueAs<TestText>(values[0])) return text->text();
  return values[0] ? "object" : "none";
}

std::shared_ptr<Connection> activated(std::shared_ptr<Connection> connection) {
  connection->setRemoteObjectInterface(testServiceInterface());
  connection->activate();
  return connection;
}

UniqueFd rawConnect(const std::filesystem::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ADD_FAILURE() << "cannot connect to " << path << ": " << std::strerror(errno);
  }
  // Room for packets beyond the layer's limit, to show they are refused.
  const int size = static_cast<int>(4 * kMaxMessageSize);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0) {
    detail::enlargeSendBuffer(fd.get());
  }
  return fd;
}

UniqueFd rawBind(const std::filesystem::path& path, bool listening) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd.get(), 8), 0);
  }
  return fd;
}

UniqueFd rawAccept(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, kBoundMilliseconds) != 1) {
    ADD_FAILURE() << "nobody connected";
    return {};
  }
  return UniqueFd(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
}

RawPacket rawReceive(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, kBoundMilliseconds) != 1) {
    ADD_FAILURE() << "nothing arrived on the raw socket";
    return {true, {}};
  }
  RawPacket packet;
  packet.bytes.resize(kMaxMessageSize);
  const ssize_t count = ::recv(fd, packet.bytes.data(), packet.bytes.size(), 0);
  if (count <= 0) return {true, {}};
  packet.bytes.resize(static_cast<std::size_t>(count));
  return packet;
}

void rawSend(int fd, const std::vector<std::uint8_t>& bytes, std::vector<int> descriptors) {
  ASSERT_EQ(detail::sendPacket(fd, bytes, descriptors), 0) << "raw send failed";
}

int descriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace orvane::ipc::testing
