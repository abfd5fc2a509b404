/*
 * Test helpers for the IPC layer. They start the peer program as a child, make one call and wait
 * for its reply or error, and turn that outcome into text. They also drive Unix SEQPACKET sockets
 * directly, without Connection, to speak or abuse the wire. Every wait is limited by
 * kGenerousBound: a missed deadline adds a test failure and returns an empty or error result
 * instead of hanging.
 */
#include "tests/platform/ipc/TestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <mutex>

#include "platform/ipc/Limits.h"

namespace orvane::ipc::testing {

namespace {

// poll() takes its timeout as an int in milliseconds.
constexpr int kBoundMilliseconds =
    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kGenerousBound).count());

}  // namespace

// child_ can only be built in the initializer list, so a lambda that runs at once assembles its
// options. The peer program's path comes first, then the caller's arguments. An activationSocket
// of -1 becomes "no socket".
PeerProcess::PeerProcess(const PeerOptions& options)
    : child_([&] {
        std::vector<std::string> arguments{ORVANE_IPC_TEST_PEER};
        arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
        return orvane::testing::ChildOptions{
            .arguments = std::move(arguments),
            .environment = options.environment,
            .user = options.user,
            .activationSocket = options.activationSocket >= 0 ? std::optional(options.activationSocket) : std::nullopt,
            .shareStandardError = true,
            .inChild = options.inChild};
      }()) {}

CallResult call(const std::shared_ptr<Connection>& connection, const std::string& selector,
                Values arguments) {
  // The promise and the flag sit behind shared pointers because the handlers can outlive this call
  // when the bound passes.
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto settled = std::make_shared<std::once_flag>();
  auto settle = [promise, settled](CallResult result) {
    // Only the first outcome settles the promise, whether it is a reply or an error. A second
    // set_value would throw promise_already_satisfied.
    std::call_once(*settled, [&] { promise->set_value(std::move(result)); });
  };
  auto future = promise->get_future();
  connection->remoteObjectProxy([settle](const ConnectionError& error) { settle(error); })
      .invoke(selector, std::move(arguments), [settle](Values values) { settle(std::move(values)); });
  if (future.wait_for(kGenerousBound) != std::future_status::ready) {
    ADD_FAILURE() << selector << " got neither reply nor error";
    // After a timeout the caller still gets a CallResult: an invalidated error marked "no
    // outcome".
    return ConnectionError(ConnectionErrorCode::invalidated, "no outcome");
  }
  return future.get();
}

// Examples: an error with code 2 gives "error 2"; an empty reply gives "no values"; a TestText
// gives its text; any other non-null object gives "object"; a null first value, as an echo of none
// returns, gives "none".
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
  // address is zero-filled and strncpy copies at most size-1 bytes, so the path stays
  // NUL-terminated. A path that is too long is cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // A failed connect only records a failure; the socket is still returned.
    ADD_FAILURE() << "cannot connect to " << path << ": " << std::strerror(errno);
  }
  // Room for packets beyond the layer's limit, to show they are refused.
  const int size = static_cast<int>(4 * kMaxMessageSize);
  // SO_SNDBUFFORCE needs CAP_NET_ADMIN on Linux. Without it, detail::enlargeSendBuffer is tried
  // instead.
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
    // A backlog of 8 lets several raw peers wait to be accepted.
    EXPECT_EQ(::listen(fd.get(), 8), 0);
  }
  return fd;
}

UniqueFd rawAccept(int fd) {
  pollfd ready{fd, POLLIN, 0};
  // When nobody connects within the bound, the returned UniqueFd is empty.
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
    // A timeout is reported as closed too, besides the added failure.
    return {true, {}};
  }
  RawPacket packet;
  // The buffer holds exactly kMaxMessageSize bytes. On a SEQPACKET socket, the part of a larger
  // packet that does not fit is dropped.
  packet.bytes.resize(kMaxMessageSize);
  const ssize_t count = ::recv(fd, packet.bytes.data(), packet.bytes.size(), 0);
  // Zero means the peer shut down; an error is treated the same way.
  if (count <= 0) return {true, {}};
  packet.bytes.resize(static_cast<std::size_t>(count));
  return packet;
}

void rawSend(int fd, const std::vector<std::uint8_t>& bytes, std::vector<int> descriptors) {
  // ASSERT_EQ in a void helper returns only from this helper; the calling test carries on.
  ASSERT_EQ(detail::sendPacket(fd, bytes, descriptors), 0) << "raw send failed";
}

}  // namespace orvane::ipc::testing
