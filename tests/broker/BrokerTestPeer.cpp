// A scripted peer of the broker: plays the app (registers the endpoint of an
// anonymous listener that answers "ping:") or the MCP helper (looks the
// endpoint up and dials it), or speaks raw packets to the broker's socket.
// Signed copies run from the app and helper paths of test bundles, and as the
// stand-in app of the broker benchmark.
//
// Flags: --register  connect and register at start, printing the result.
// Then one command per line on standard input, one result line each:
//   connect | register | unregister | current [<limit ms>] | dial | close
//   select <0|1>   the broker connection that the commands above use
//   raw-connect | raw-send <hex> | raw-send-zeros <count> | raw-receive
//   flood-start <count> <hex>  on a raw connection of its own, sends the
//                  packet <count> times in the background, reading nothing
//   flood-wait     waits for the flood to end: "flood ended <sent> closed"
//                  when the broker closed the connection, else "... open"
//                  after half the wait bound
//   flood-stop     closes the flood's connection
// It exits when its standard input ends.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker-vocabulary/MCPBrokerConstants.h"
#include "broker-vocabulary/MCPBrokerInterfaces.h"
#include "broker-vocabulary/MCPBrokerServiceProxy.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ServiceAddress.h"
#include "platform/ipc/detail/Socket.h"
#include "platform/support/Hex.h"
#include "tests/support/PeerLines.h"

namespace {

using namespace orvane;
using testing::Outcome;
using Clock = std::chrono::steady_clock;
using testing::kWaitBound;
constexpr std::string_view kPingSelector = "ping:";

std::shared_ptr<const ipc::Interface> pingInterface() {
  auto interface = std::make_shared<ipc::Interface>("BrokerTestPing");
  interface->addMethod(std::string(kPingSelector), {}, {});
  return interface;
}

const char* describe(ipc::ConnectionErrorCode code) {
  switch (code) {
    case ipc::ConnectionErrorCode::interrupted:
      return "interrupted";
    case ipc::ConnectionErrorCode::invalidated:
      return "invalidated";
    case ipc::ConnectionErrorCode::replyInvalid:
      return "replyInvalid";
    case ipc::ConnectionErrorCode::messageInvalid:
      return "messageInvalid";
  }
  return "unknown";
}

class PingService final : public ipc::ExportedObject {
 public:
  void handle(std::string_view, ipc::Values, ipc::ReplyFunction reply) override {
    if (reply) reply({});
  }
};

class AcceptingDelegate final : public ipc::ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    connection->setExportedInterface(pingInterface());
    connection->setExportedObject(std::make_shared<PingService>());
    connection->activate();
    return true;
  }
};

std::string errorText(const std::string& name, const MCPBrokerService::Error& error) {
  return error ? name + " error " + std::to_string(rawValue(error->code())) : name + " ok";
}

// Waits until the socket is writable (true) or hung up (false).
bool waitWritable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  return ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kWaitBound).count())) > 0 &&
         (entry.revents & (POLLHUP | POLLERR)) == 0;
}

// A peer that sends without ever reading, on a raw connection of its own.
class Flood {
 public:
  ~Flood() {
    if (thread_.joinable()) thread_.join();
  }

  std::string start(std::size_t count, std::vector<std::uint8_t> bytes) {
    if (thread_.joinable()) return "flood-start busy";
    socket_ = ipc::detail::makeSocket();
    const auto address = ipc::serviceAddress(MCPBrokerConstants::serviceName);
    if (!socket_ || !address || ipc::detail::connectTo(socket_.get(), *address) != 0) {
      return "flood-start failed";
    }
    thread_ = std::thread([this, count, bytes = std::move(bytes)] { result_ = run(count, bytes); });
    return "flood-start ok";
  }

  std::string wait() {
    if (!thread_.joinable()) return "flood-wait none";
    thread_.join();
    return result_;
  }

  std::string stop() {
    if (thread_.joinable()) return "flood-stop busy";
    socket_.reset();
    return "flood-stop ok";
  }

 private:
  std::string run(std::size_t count, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < count) {
      const int error = ipc::detail::sendPacket(socket_.get(), bytes, {});
      if (error == 0) {
        ++sent;
      } else if ((error != EAGAIN && error != EWOULDBLOCK) || !waitWritable(socket_.get())) {
        break;
      }
    }
    // Still reading nothing: wait for the broker to give up on us, within
    // half the bound, so that the answer comes within the caller's bound.
    pollfd entry{socket_.get(), 0, 0};
    const bool closed =
        ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kWaitBound).count() / 2)) > 0 &&
        (entry.revents & (POLLHUP | POLLERR)) != 0;
    return "flood ended " + std::to_string(sent) + (closed ? " closed" : " open");
  }

  ipc::detail::UniqueFd socket_;
  std::thread thread_;
  std::string result_;
};

class Peer {
 public:
  std::string connect() {
    if (broker_) broker_->invalidate();
    broker_ = ipc::Connection::create(std::string(MCPBrokerConstants::serviceName));
    broker_->setRemoteObjectInterface(MCPBrokerInterfaces::service());
    broker_->activate();
    return "connect ok";
  }

  // Which of two broker connections of this one process the commands use.
  std::string select(const std::string& index) {
    if (index != "0" && index != "1") return "select invalid";
    brokers_[selected_] = std::move(broker_);
    selected_ = index == "1" ? 1 : 0;
    broker_ = std::move(brokers_[selected_]);
    return "select ok";
  }

  std::string registerEndpoint() {
    if (!listener_) {
      listener_ = ipc::Listener::anonymous();
      listener_->setDelegate(std::make_shared<AcceptingDelegate>());
      listener_->activate();
    }
    return call("register", [endpoint = listener_->endpoint()](const MCPBrokerServiceProxy& service, auto settle) {
      service.call<&MCPBrokerService::registerAppEndpoint>(endpoint, [settle](MCPBrokerService::Error error) {
        settle(errorText("register", error));
      });
    });
  }

  std::string unregister() {
    return call("unregister", [](const MCPBrokerServiceProxy& service, auto settle) {
      service.call<&MCPBrokerService::unregisterAppEndpoint>([settle](MCPBrokerService::Error error) { settle(errorText("unregister", error)); });
    });
  }

  std::string current(std::chrono::milliseconds limit) {
    auto received = std::make_shared<std::shared_ptr<const ipc::ListenerEndpoint>>();
    auto line = call("current", limit, [received](const MCPBrokerServiceProxy& service, auto settle) {
      service.call<&MCPBrokerService::currentAppEndpoint>([received, settle](MCPBrokerService::Endpoint endpoint, MCPBrokerService::Error error) {
        *received = endpoint;
        if (endpoint) return settle(std::string("current endpoint"));
        if (error) return settle(errorText("current", error));
        settle(std::string("current none"));
      });
    });
    if (*received) endpoint_ = *received;
    return line;
  }

  std::string dial() {
    if (!endpoint_) return "dial no-endpoint";
    auto connection = ipc::Connection::create(endpoint_);
    connection->setRemoteObjectInterface(pingInterface());
    connection->activate();
    Outcome outcome;
    auto settle = outcome.settler();
    auto proxy = connection->remoteObjectProxy(
        [settle](const ipc::ConnectionError& error) { settle(std::string("dial failed ") + describe(error.code())); });
    proxy.invoke(kPingSelector, {}, [settle, connection](ipc::Values) {
      settle("dial ok " + std::to_string(connection->processIdentifier()));
    });
    auto line = outcome.wait();
    connection->invalidate();
    return line;
  }

  std::string close() {
    if (broker_) broker_->invalidate();
    broker_.reset();
    return "close ok";
  }

  std::string rawConnect() {
    raw_ = ipc::detail::makeSocket();
    const auto address = ipc::serviceAddress(MCPBrokerConstants::serviceName);
    if (!raw_ || !address || ipc::detail::connectTo(raw_.get(), *address) != 0) return "raw-connect failed";
    // Room for packets beyond the message limit (SO_SNDBUFFORCE needs privilege).
    const int size = 4 << 20;
    if (::setsockopt(raw_.get(), SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0) {
      ::setsockopt(raw_.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    }
    return "raw-connect ok";
  }

  std::string rawSend(const std::vector<std::uint8_t>& bytes) {
    for (;;) {
      const int error = ipc::detail::sendPacket(raw_.get(), bytes, {});
      if (error == 0) return "raw-send ok";
      if (error != EAGAIN && error != EWOULDBLOCK) return "raw-send failed " + std::to_string(error);
      pollfd entry{raw_.get(), POLLOUT, 0};
      if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kWaitBound).count())) <= 0) {
        return "raw-send timeout";
      }
    }
  }

  std::string rawReceive() {
    pollfd entry{raw_.get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kWaitBound).count())) <= 0) {
      return "raw-receive timeout";
    }
    ipc::detail::ReceivedPacket packet;
    switch (ipc::detail::receivePacket(raw_.get(), packet)) {
      case ipc::detail::ReceiveStatus::packet:
        return "raw-receive packet " + support::lowerHex(packet.bytes);
      case ipc::detail::ReceiveStatus::closed:
        return "raw-receive closed";
      default:
        return "raw-receive failed";
    }
  }

 private:
  template <class Call>
  std::string call(const std::string& name, Call&& body) {
    return call(name, kWaitBound, std::forward<Call>(body));
  }

  template <class Call>
  std::string call(const std::string& name, std::chrono::milliseconds limit, Call&& body) {
    if (!broker_) return name + " not-connected";
    Outcome outcome;
    auto settle = outcome.settler();
    auto service = MCPBrokerServiceProxy::from(broker_->remoteObjectProxy(
        [settle, name](const ipc::ConnectionError& error) { settle(name + " failed " + describe(error.code())); }));
    if (!service) return name + " not-conforming";
    body(*service, settle);
    return outcome.wait(limit);
  }

  std::shared_ptr<ipc::Connection> broker_;
  std::shared_ptr<ipc::Connection> brokers_[2];  // the unselected one waits here
  int selected_ = 0;
  std::shared_ptr<ipc::Listener> listener_;
  std::shared_ptr<const ipc::ListenerEndpoint> endpoint_;
  ipc::detail::UniqueFd raw_;
};

std::vector<std::uint8_t> fromHex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  Peer peer;
  Flood flood;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--register") {
      peer.connect();
      std::cout << peer.registerEndpoint() << std::endl;
    }
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    std::string argument;
    std::string second;
    words >> command >> argument >> second;
    std::string result;
    if (command == "connect") {
      result = peer.connect();
    } else if (command == "register") {
      result = peer.registerEndpoint();
    } else if (command == "unregister") {
      result = peer.unregister();
    } else if (command == "current") {
      result = peer.current(argument.empty() ? std::chrono::milliseconds(kWaitBound)
                                             : std::chrono::milliseconds(std::stol(argument)));
    } else if (command == "select") {
      result = peer.select(argument);
    } else if (command == "flood-start") {
      result = flood.start(std::stoul(argument), fromHex(second));
    } else if (command == "flood-wait") {
      result = flood.wait();
    } else if (command == "flood-stop") {
      result = flood.stop();
    } else if (command == "dial") {
      result = peer.dial();
    } else if (command == "close") {
      result = peer.close();
    } else if (command == "raw-connect") {
      result = peer.rawConnect();
    } else if (command == "raw-send") {
      result = peer.rawSend(fromHex(argument));
    } else if (command == "raw-send-zeros") {
      result = peer.rawSend(std::vector<std::uint8_t>(std::stoul(argument), 0));
    } else if (command == "raw-receive") {
      result = peer.rawReceive();
    } else {
      result = "unknown " + command;
    }
    std::cout << result << std::endl;
  }
  return 0;
}
