// The helper's XPC client as a scripted program, for the tests that run it
// against the stand-in app through the real broker: signed into a fixture
// bundle's helper path, with a P-256 key of its own. One command per line on
// standard input, one result line each on standard output:
//   connect                      -> authenticated <clientIdentifier> | approvalRequired <clientIdentifier> | error <case>
//   perform <action> <payload>   -> payload <json> | error <case> [<code>]
//   start <action> <payload>     -> started; its result comes with next as "performed <result>"
//   subscribe                    -> subscribed | error <case>; events come with next
//   unsubscribe                  -> unsubscribed
//   disconnect                   -> disconnected
//   next                         -> the next of: event <payload> | event-end <case> | closeHandler <reason> |
//                                   performed <result>; "timeout" when none comes within the wait bound
// The client identifier is the first argument, "link-client" without one.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helper/app-link/MCPBrokerEndpointProvider.h"
#include "helper/app-link/MCPXPCClient.h"
#include "helper/app-link/MCPXPCClientCredentialProviding.h"
#include "platform/crypto/P256PrivateKey.h"
#include "platform/support/Executor.h"
#include "tests/support/PeerLines.h"
#include "tests/support/WaitBound.h"

namespace {

using namespace orvane;
using testing::Notes;
using testing::Outcome;

std::string text(const Data& bytes) { return std::string(bytes.begin(), bytes.end()); }
Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }

std::string describe(const MCPXPCClientError& error) {
  std::string name(error.rules().rawValue);
  return error.kind() == MCPXPCClientError::Case::remote ? name + " " + error.code() : name;
}

class Credentials final : public MCPXPCClientCredentialProviding {
 public:
  explicit Credentials(std::string clientIdentifier) : clientIdentifier_(std::move(clientIdentifier)) {}
  MCPAuthenticationPresentation authenticationPresentation() override {
    const auto& key = key_.x963PublicKey();
    return {clientIdentifier_, "Link test client", Data(key.begin(), key.end()),
            MCPCodeIdentity{"/usr/bin/link-test", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}};
  }
  Data signature(const Data& transcript) override { return key_.sign(transcript); }

 private:
  const std::string clientIdentifier_;
  const crypto::P256PrivateKey key_ = crypto::P256PrivateKey::generate();
};

template <class T>
std::string await(asio::awaitable<T> operation, std::function<std::string(T)> describeValue) {
  // co_spawn wants a default-constructible result: the line is made inside.
  auto line = [](asio::awaitable<T> operation, std::function<std::string(T)> describeValue) -> asio::awaitable<std::string> {
    try {
      co_return describeValue(co_await std::move(operation));
    } catch (const MCPXPCClientError& error) {
      co_return "error " + describe(error);
    }
  };
  auto future = asio::co_spawn(support::sharedExecutor(), line(std::move(operation), std::move(describeValue)),
                               asio::use_future);
  if (future.wait_for(testing::kWaitBound) != std::future_status::ready) return "timeout";
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) return 2;
  const std::string clientIdentifier = argc == 2 ? argv[1] : "link-client";
  const auto notes = std::make_shared<Notes>();
  // The longest limits: no test of this client tests them, none may race them.
  const auto client = MCPXPCClient::create(std::make_shared<MCPBrokerEndpointProvider>(
                                               MCPBrokerEndpointProvider::defaultConnectionFactory(),
                                               std::chrono::minutes(10)),
                                           std::make_shared<Credentials>(clientIdentifier),
                                           MCPXPCClient::kMaximumTimeout,
                                           [notes](MCPXPCCloseReason reason) {
                                             notes->add("closeHandler " + std::to_string(static_cast<int>(reason)));
                                           });
  const std::function<std::string(Data)> payload = [](Data data) { return "payload " + text(data); };
  std::shared_ptr<MCPXPCClientSubscription> subscription;
  std::vector<std::thread> started;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, action, rest;
    words >> command >> action;
    std::getline(words >> std::ws, rest);
    std::string result;
    if (command == "connect") {
      result = await<MCPXPCClientAuthorization>(client->connect(), [](MCPXPCClientAuthorization authorization) {
        if (const auto* trusted = authorization.trustedClient()) return "authenticated " + trusted->clientIdentifier();
        return "approvalRequired " + authorization.pairingRequest()->clientIdentifier();
      });
    } else if (command == "perform") {
      result = await<Data>(client->perform(action, bytes(rest)), payload);
    } else if (command == "start") {
      started.emplace_back([client, notes, action, rest, payload] {
        notes->add("performed " + await<Data>(client->perform(action, bytes(rest)), payload));
      });
      result = "started";
    } else if (command == "subscribe") {
      result = await<std::shared_ptr<MCPXPCClientSubscription>>(
          client->subscribeStatus(std::nullopt,
                                  [notes](MCPXPCClient::EventResult event) {
                                    if (const auto* data = std::get_if<Data>(&event)) {
                                      notes->add("event " + text(*data));
                                    } else {
                                      notes->add("event-end " + describe(std::get<MCPXPCClientError>(event)));
                                    }
                                  }),
          [&subscription](std::shared_ptr<MCPXPCClientSubscription> handle) {
            subscription = std::move(handle);
            return std::string("subscribed");
          });
    } else if (command == "unsubscribe") {
      subscription.reset();
      result = "unsubscribed";
    } else if (command == "disconnect") {
      client->disconnect();
      result = "disconnected";
    } else if (command == "next") {
      result = notes->next();
    } else {
      result = "unknown " + command;
    }
    std::cout << result << std::endl;
  }
  // Nothing may still run when exit destroys what the threads use: what is
  // pending fails with the disconnection, then the shared pool is stopped.
  subscription.reset();
  client->disconnect();
  for (std::thread& thread : started) thread.join();
  support::sharedPool().stop();
  support::sharedPool().join();
  return 0;
}
