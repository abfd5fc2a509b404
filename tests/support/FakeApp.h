// An in-process stand-in for the Orvane app on the real IPC layer, for the
// cases a real app process cannot be made to produce (replies that come
// twice, never, or with both error and value). Serves MCPXPCAppService on an
// anonymous listener, answers as the test scripts it, records what arrives,
// and calls the helper back. For the app link's and the runtime's tests.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/MCPXPCAppService.h"
#include "core/MCPXPCCloseReason.h"
#include "helper/app-link/MCPXPCAppEndpointProviding.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"

namespace orvane::testing {

class FakeApp : public std::enable_shared_from_this<FakeApp> {
 public:
  template <class T>
  using Ref = std::shared_ptr<const T>;
  // How the app answers; each is called on the connection's strand. The
  // defaults answer honestly: a challenge with a fresh transcript, a trusted
  // result, an echo of the request's payload, an empty status payload.
  struct Script {
    std::function<void(Ref<MCPXPCAuthenticationHello>, MCPXPCAppService::ChallengeReply)> hello;
    std::function<void(Ref<MCPXPCAuthenticationProof>, MCPXPCAppService::ResultReply)> proof;
    std::function<void(Ref<MCPXPCRequest>, MCPXPCAppService::ResponseReply)> perform;
    std::function<void(Ref<MCPXPCSubscription>, MCPXPCAppService::ResponseReply)> subscribe;
  };

  // What arrived, in order.
  struct Record {
    std::vector<Ref<MCPXPCAuthenticationHello>> hellos;
    std::vector<Ref<MCPXPCAuthenticationChallenge>> challenges;  // sent
    std::vector<Ref<MCPXPCAuthenticationProof>> proofs;
    std::vector<Ref<MCPXPCRequest>> requests;
    std::vector<Ref<MCPXPCSubscription>> subscriptions;
    std::vector<std::string> cancellations;  // request identifiers
    std::vector<MCPXPCCloseReason> closes;
    int connections = 0;       // accepted
    int endedConnections = 0;  // invalidated
  };

  // Listening at once.
  static std::shared_ptr<FakeApp> start();
  ~FakeApp();

  // A new endpoint of the app's listener.
  std::shared_ptr<const ipc::ListenerEndpoint> endpoint() const;
  // An endpoint provider that hands out endpoint(), or throws when `failing`.
  std::shared_ptr<MCPXPCAppEndpointProviding> endpointProvider(bool failing = false);

  // Replace one part of the script.
  void onHello(decltype(Script::hello) answer);
  void onProof(decltype(Script::proof) answer);
  void onPerform(decltype(Script::perform) answer);
  void onSubscribe(decltype(Script::subscribe) answer);

  Record record();
  // Waits (bounded) until the record satisfies the condition; false at the bound.
  bool waitUntil(const std::function<bool(const Record&)>& condition);

  // Calls the helper on the latest accepted connection: receive: with an event.
  void sendEvent(const std::string& subscriptionIdentifier, Data payloadJSON, std::int64_t schemaVersion = 1);
  // closed:withReply: with a raw reason index; true once the helper replied.
  bool sendClosed(std::int64_t reasonIndex);
  // Invalidates every accepted connection (the app went away).
  void dropConnections();
  // Stops listening and drops every connection.
  void stop();

  // Answers kept by scripts that do not answer at once; released by stop().
  void keep(std::function<void()> pendingReply);

 private:
  class Session;
  class Delegate;
  FakeApp() = default;

  void accepted(const std::shared_ptr<ipc::Connection>& connection);
  template <class Update>
  void update(Update&& change);
  template <class Handler>
  Handler scriptFor(Handler Script::*member);

  std::shared_ptr<ipc::Listener> listener_;

  std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  Script script_;
  Record record_;
  std::vector<std::shared_ptr<ipc::Connection>> connections_;
  std::vector<std::function<void()>> kept_;
};

}  // namespace orvane::testing
