// OrvaneMCPBroker: the rendezvous at which the running app registers the
// endpoint of its anonymous listener and the MCP helper looks it up. Started
// on demand (socket activation) as the service named by its bundle's
// identifier; runs until the system ends it. It writes nothing to any stream.
#include <unistd.h>

#include <cstdlib>

#include "broker/MCPBrokerListenerDelegate.h"
#include "broker/MCPBrokerPeerValidator.h"
#include "broker/MCPBrokerRegistry.h"
#include "platform/bundle/Bundle.h"
#include "platform/codesign/AppendedSignatureService.h"
#include "platform/ipc/Listener.h"
#include "platform/support/Executor.h"

namespace {

using namespace orvane;

const codesign::AppendedSignatureService& codeService() {
  static const codesign::AppendedSignatureService service;
  return service;
}

// Created once, before the listener starts; lives until the process ends.
const MCPBrokerPeerValidator& peerValidator() {
  static const MCPBrokerPeerValidator validator(bundle::Bundle::main(), codeService());
  return validator;
}

std::optional<MCPBrokerPeerRole> peerRoleLookup(const ipc::Connection& connection) {
  return peerValidator().role(connection);
}

}  // namespace

int main() {
  std::shared_ptr<ipc::Listener> listener;
  try {
    peerValidator();
    auto registry = std::make_shared<MCPBrokerRegistry>();
    static const auto delegate = std::make_shared<MCPBrokerListenerDelegate>(registry, &peerRoleLookup);
    // The service name is the bundle's identifier.
    if (const auto serviceName = bundle::Bundle::main().bundleIdentifier()) {
      listener = ipc::Listener::service(*serviceName);
      listener->setDelegate(delegate);
      listener->activate();
    }
  } catch (...) {
    // Without its service (no identifier, another broker serves it, no
    // address) there is nothing to do; the exit status is the only report.
    listener.reset();
  }
  if (!listener) return EXIT_FAILURE;

  // The main thread runs the I/O loop with the pool's threads, for ever.
  support::sharedPool().attach();
  for (;;) ::pause();
}
