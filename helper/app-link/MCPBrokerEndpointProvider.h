// The helper's client of the endpoint broker: asks it for the app's listener
// endpoint over a connection of its own per lookup. Used by the XPC client and
// the runtime's availability probe; may be shared between tasks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "helper/app-link/MCPXPCAppEndpointProviding.h"
#include "platform/ipc/Connection.h"

namespace orvane {

class MCPBrokerEndpointProvider final : public MCPXPCAppEndpointProviding {
 public:
  // Makes a new connection that is not yet activated; never null.
  using ConnectionFactory = std::function<std::shared_ptr<ipc::Connection>()>;

  using Limit = std::chrono::duration<double>;

  // How long one lookup may take, from connecting to the broker's answer.
  static constexpr Limit kLookupLimit{5.0};

  // A connection by the broker's service name.
  static ConnectionFactory defaultConnectionFactory();

  // A limit other than kLookupLimit is for tests that must not race it.
  explicit MCPBrokerEndpointProvider(ConnectionFactory connectionFactory = defaultConnectionFactory(),
                                     Limit lookupLimit = kLookupLimit);

  // One broker lookup, run on the shared executor whatever the caller's. Ends
  // by the broker's reply, the connection's failure or the limit, whichever
  // comes first; the calling task's cancellation does not end it earlier.
  // Throws MCPXPCClientError: protocolViolation when the broker refuses the
  // helper (unauthorized), appNotRunning for every other failure. The
  // connection is invalidated before this returns or throws.
  asio::awaitable<std::shared_ptr<const ipc::ListenerEndpoint>> currentEndpoint() override;

 private:
  const ConnectionFactory connectionFactory_;
  const Limit lookupLimit_;
};

}  // namespace orvane
