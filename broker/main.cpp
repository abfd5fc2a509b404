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
  peerValidator();
  auto registry = std::make_shared<MCPBrokerRegistry>();
  static const auto delegate = std::make_shared<MCPBrokerListenerDelegate>(registry, &peerRoleLookup);

  const auto serviceName = bundle::Bundle::main().bundleIdentifier();
  std::shared_ptr<ipc::Listener> listener;
  try {
    if (serviceName) listener = ipc::Listener::service(*serviceName);
  } catch (const ipc::ListenerError&) {
    // Without its service (another broker serves it, or no address) there is
    // nothing to do; the exit status is the only report.
  }
  if (!listener) return EXIT_FAILURE;
  static const auto serviceListener = listener;
  serviceListener->setDelegate(delegate);
  serviceListener->activate();

  // The main thread runs the I/O loop with the pool's threads, for ever.
  support::sharedPool().attach();
  for (;;) ::pause();
}
