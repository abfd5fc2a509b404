// A peer process that serves MCPBrokerService under the broker's service name
// through the vocabulary's exported-object adapter, for the cross-process
// tests. Usage: broker_vocabulary_peer <code 1-4>. It answers
// currentAppEndpoint with the endpoint registered last, or with no endpoint
// and an error of that code; registerAppEndpoint with success and
// unregisterAppEndpoint with that code. Prints "ready" once it listens and
// exits when its standard input ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "broker-vocabulary/MCPBrokerConstants.h"
#include "broker-vocabulary/MCPBrokerInterfaces.h"
#include "broker-vocabulary/MCPBrokerService.h"
#include "broker-vocabulary/MCPBrokerServiceExportedObject.h"
#include "platform/ipc/Listener.h"

namespace {

using namespace orvane;

class ScriptedService final : public MCPBrokerService {
 public:
  explicit ScriptedService(MCPBrokerErrorCode code) : code_(code) {}

  void registerAppEndpoint(Endpoint endpoint, ErrorReply reply) override {
    {
      std::lock_guard lock(mutex_);
      endpoint_ = std::move(endpoint);
    }
    reply(nullptr);
  }
  void unregisterAppEndpoint(ErrorReply reply) override { reply(std::make_shared<MCPBrokerXPCError>(code_)); }
  void currentAppEndpoint(EndpointReply reply) override {
    Endpoint endpoint;
    {
      std::lock_guard lock(mutex_);
      endpoint = endpoint_;
    }
    if (endpoint) return reply(endpoint, nullptr);
    reply(nullptr, std::make_shared<MCPBrokerXPCError>(code_));
  }

 private:
  const MCPBrokerErrorCode code_;
  std::mutex mutex_;  // guards endpoint_
  Endpoint endpoint_;
};

class Delegate final : public ipc::ListenerDelegate {
 public:
  explicit Delegate(std::shared_ptr<MCPBrokerService> service) : service_(std::move(service)) {}
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    connection->setExportedInterface(MCPBrokerInterfaces::service());
    connection->setExportedObject(std::make_shared<MCPBrokerServiceExportedObject>(service_));
    connection->activate();
    return true;
  }

 private:
  std::shared_ptr<MCPBrokerService> service_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto code = argc == 2 ? brokerErrorCode(std::atoll(argv[1])) : std::nullopt;
  if (!code) return 2;
  auto listener = ipc::Listener::service(MCPBrokerConstants::serviceName);
  listener->setDelegate(std::make_shared<Delegate>(std::make_shared<ScriptedService>(*code)));
  listener->activate();
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  listener->invalidate();
  return 0;
}
