// One helper's connection to the app: the handshake (hello, challenge, proof,
// result), then requests, status subscriptions, cancellation and close.
// Made by StandInApp's listener delegate for each accepted connection; the
// protocol's members run on that connection's strand, the others (status
// events, close by the user) on any thread.
#pragma once

#include <asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "app/ClientPresentation.h"
#include "app/ScriptedFaults.h"
#include "core/MCPXPCAppService.h"
#include "core/MCPXPCHelperCallback.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/SequenceChecker.h"

namespace orvane::app {

class StandInApp;

class AppConnection final : public MCPXPCAppService, public std::enable_shared_from_this<AppConnection> {
 public:
  // Requests and subscriptions that one connection may have waiting for
  // their reply, and live subscriptions; beyond, APP_BUSY.
  static constexpr std::size_t kMaximumHeldReplies = 32;
  static constexpr std::size_t kMaximumSubscriptions = 16;

  // Configures the accepted connection to serve the app; the caller
  // activates it.
  static std::shared_ptr<AppConnection> serve(const std::shared_ptr<ipc::Connection>& connection,
                                              std::shared_ptr<StandInApp> app);

  AppConnection(std::shared_ptr<StandInApp> app, std::weak_ptr<ipc::Connection> connection);

  void beginAuthentication(Ref<MCPXPCAuthenticationHello> hello, ChallengeReply reply) override;
  void completeAuthentication(Ref<MCPXPCAuthenticationProof> proof, ResultReply reply) override;
  void perform(Ref<MCPXPCRequest> request, ResponseReply reply) override;
  void subscribe(Ref<MCPXPCSubscription> subscription, ResponseReply reply) override;
  void cancel(Ref<MCPXPCCancellation> cancellation) override;
  void close(Ref<MCPXPCClose> close) override;

  // One event per live subscription.
  void sendStatusEvent(const Data& payload);
  // When the handshake named this client: answers nothing more, sends
  // closed:withReply: with the reason and ends the connection once the
  // helper has replied. Whether it did.
  bool closeIfClient(const std::string& clientIdentifier, MCPXPCCloseReason reason);
  void invalidate();

 private:
  struct AwaitingHello {};
  struct Challenged {
    std::string challengeIdentifier;
    Data transcript;
    ClientPresentation presentation;
  };
  // The proof is being checked.
  struct Proving {};
  // After the proof: the client is trusted, or its pairing waits for approval.
  struct Authenticated {
    std::string clientIdentifier;
    bool trusted;
  };
  // The handshake failed, the helper closed, or the app closed with a reason.
  struct Ended {
    std::optional<MCPXPCCloseReason> closedWith;
  };
  using Phase = std::variant<AwaitingHello, Challenged, Proving, Authenticated, Ended>;

  // Why a request or subscription is refused before it is carried out, or none.
  std::optional<MCPXPCError> refusal(std::int64_t schemaVersion, const std::string& identifier, Date deadline,
                                     bool subscription);
  // Sends the reply now, later or never, as the scripted faults say. Held
  // replies are keyed by their request's identifier (empty for the handshake).
  void deliver(FaultStep step, const std::string& identifier, std::function<void()> send);
  // Runs the held reply unless it was cancelled meanwhile.
  void release(const std::string& identifier, const std::shared_ptr<asio::steady_timer>& timer,
               const std::function<void()>& send);
  void answer(const std::string& action, const Data& payload, Date deadline, const ResponseReply& reply);
  void startSubscription(const std::string& subscriptionIdentifier, const ResponseReply& reply);
  void endLocked();
  void connectionEnded();

  const std::shared_ptr<StandInApp> app_;
  const std::weak_ptr<ipc::Connection> connection_;
  ipc::SequenceChecker sequence_;

  std::mutex mutex_;  // guards phase_, held_, subscriptions_, callback_
  Phase phase_;
  // Replies held by a delay (with its timer) or a no-reply fault (none).
  std::map<std::string, std::shared_ptr<asio::steady_timer>> held_;
  std::set<std::string> subscriptions_;
  std::shared_ptr<const MCPXPCHelperCallbackProxy> callback_;
};

}  // namespace orvane::app
