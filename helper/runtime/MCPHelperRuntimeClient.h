// What the helper runtime needs of its client of the app: connect and
// authenticate, send one request, subscribe to status events. The helper
// serves it with the app link module (LinkModuleRuntimeClient); tests stand
// fakes in, or the XPC client itself.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <stop_token>
#include <string>

#include "core/FoundationTypes.h"
#include "helper/app-link/MCPXPCClientAuthorization.h"
#include "helper/app-link/MCPXPCClientSubscription.h"

namespace orvane {

// Every member may be called from any task, also while another call is in
// progress; each throws MCPXPCClientError as the XPC client does
// (MCPXPCClient).
class MCPHelperRuntimeClient {
 public:
  virtual ~MCPHelperRuntimeClient() = default;

  // Looks the app up, opens a new connection and authenticates on it.
  virtual asio::awaitable<MCPXPCClientAuthorization> connect() = 0;

  // One request with the client's default timeout; the reply's payload. The
  // cancellation ends the wait for the app's reply (with `cancelled`).
  virtual asio::awaitable<Data> perform(std::string action, Data payloadJSON, std::stop_token cancellation) = 0;

  // One status subscription with the client's default timeout; the handler
  // gets each event's payload, or the error that ended the subscription.
  virtual asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> subscribeStatus(
      MCPXPCClientSubscription::EventHandler handler, std::stop_token cancellation) = 0;
};

}  // namespace orvane
