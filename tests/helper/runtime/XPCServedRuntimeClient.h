// The runtime's client served by an XPC client in the test process, and
// credentials that an app which checks no signature accepts. For tests that
// put the real XPC client behind a runtime, against the in-process fake app.
#pragma once

#include <memory>
#include <string>

#include "helper/app-link/MCPXPCClient.h"
#include "helper/runtime/MCPHelperRuntimeClient.h"

namespace orvane::testing {

// Every request and subscription with the client's default timeout.
class XPCServedRuntimeClient final : public MCPHelperRuntimeClient {
 public:
  explicit XPCServedRuntimeClient(std::shared_ptr<MCPXPCClient> client) : client_(std::move(client)) {}

  asio::awaitable<MCPXPCClientAuthorization> connect() override { return client_->connect(); }
  asio::awaitable<Data> perform(std::string action, Data payloadJSON, std::stop_token cancellation) override {
    return client_->perform(std::move(action), std::move(payloadJSON), std::nullopt, std::move(cancellation));
  }
  asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> subscribeStatus(
      MCPXPCClientSubscription::EventHandler handler, std::stop_token cancellation) override {
    return client_->subscribeStatus(std::nullopt, std::move(handler), std::move(cancellation));
  }

 private:
  const std::shared_ptr<MCPXPCClient> client_;
};

// Presents a client named after `fill` and "signs" with the transcript itself.
class UncheckedCredentials final : public MCPXPCClientCredentialProviding {
 public:
  UncheckedCredentials(char fill, std::string displayName) : fill_(fill), displayName_(std::move(displayName)) {}

  MCPAuthenticationPresentation authenticationPresentation() override {
    return {"orvane-client-" + std::string(64, fill_), displayName_, Data(65, 4),
            {"/usr/bin/client", {}, {}, {}, {}, false}};
  }
  Data signature(const Data& transcript) override { return transcript; }

 private:
  const char fill_;
  const std::string displayName_;
};

}  // namespace orvane::testing
