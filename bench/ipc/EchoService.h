// An echo service over the IPC layer: the interface, the exported object, a
// delegate that accepts every peer, and one echo round trip. The floor under
// the benchmarks of services built on the layer (bench/ipc, bench/broker).
#pragma once

#include <memory>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Interface.h"
#include "platform/ipc/Listener.h"

namespace orvane::bench {

// One method, "echo:withReply:", whose reply is its argument: a 64-byte text.
std::shared_ptr<const ipc::Interface> echoInterface();

// Accepts every peer and serves the echo on it.
class EchoDelegate final : public ipc::ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override;
};

// One echo on an activated connection whose remote interface is echoInterface();
// true when the reply came.
bool echo(const std::shared_ptr<ipc::Connection>& connection);

}  // namespace orvane::bench
