// The stand-in app's shared state: the status, the trusted clients, the
// pending pairing requests and the live client connections, with the
// decisions that span connections (trust, approval, close, status events).
// Made once by main; its members may be called from any thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/AppModel.h"
#include "app/ClientPresentation.h"
#include "app/EventOutput.h"
#include "app/ScriptedFaults.h"
#include "app/TrustedClientStore.h"
#include "core/MCPPairingRequest.h"
#include "core/MCPTrustedClient.h"
#include "core/MCPXPCCloseReason.h"
#include "platform/ipc/Listener.h"

namespace orvane::app {

class AppConnection;

class StandInApp : public std::enable_shared_from_this<StandInApp> {
 public:
  // Live client connections at once; the listener refuses more.
  static constexpr std::size_t kMaximumConnections = 64;
  // Pairing requests waiting for approval; a new one beyond drops the oldest.
  static constexpr std::size_t kMaximumPendingPairings = 32;

  struct Options {
    bool trustNewClients = false;
    ScriptedFaults faults;
  };

  StandInApp(TrustedClientStore store, Options options, std::shared_ptr<EventOutput> output);

  const ScriptedFaults& faults() const { return options_.faults; }

  // The listener delegate that serves MCPXPCAppService on each accepted connection.
  std::shared_ptr<ipc::ListenerDelegate> listenerDelegate();

  // After the client proved its key: trusted when that key is the one
  // approved for the identifier (or new clients are trusted), else a
  // pairing request. A failure to save the trust is an INTERNAL_ERROR.
  using Authentication = std::variant<MCPTrustedClient, MCPPairingRequest, AppModel::Failure>;
  Authentication authenticate(const ClientPresentation& presentation);

  // Carries out an authenticated client's action; a change of the status
  // goes to every live subscription and to standard output.
  AppModel::Outcome perform(const std::string& action, const Data& payloadJSON, const std::string& clientIdentifier);
  // The status document as JSON bytes.
  Data statusPayload();

  // Standard-input commands; each reports on standard error when it does nothing.
  void approve(const std::string& clientIdentifier);
  void close(const std::string& clientIdentifier, MCPXPCCloseReason reason);
  // Ends every client connection (the app is quitting).
  void endConnections();

  // Event lines that let a driver see a held reply and a received cancel:
  // (what it ended: "reply", "subscription" or "nothing").
  void replyHeld(const std::string& identifier);
  void cancelReceived(const std::string& identifier, std::string_view ended);

 private:
  struct PendingPairing {
    std::string requestIdentifier;
    std::string displayName;
    Data publicKey;
    std::uint64_t order;  // to drop the oldest
  };
  class Delegate;

  // With mutex_ held; sets the event line to write once it is released.
  Authentication authenticateLocked(const ClientPresentation& presentation, std::optional<nlohmann::json>& event);
  // Records a new connection unless kMaximumConnections live; whether it did.
  bool admit(const std::shared_ptr<AppConnection>& connection);
  std::vector<std::shared_ptr<AppConnection>> liveConnections();

  const Options options_;
  const std::shared_ptr<EventOutput> output_;
  // Status events leave in the order of the changes.
  asio::strand<asio::any_io_executor> broadcasts_;

  std::mutex mutex_;  // guards model_, store_, pending_, pendingOrder_, connections_
  AppModel model_;
  TrustedClientStore store_;
  std::map<std::string, PendingPairing> pending_;
  std::uint64_t pendingOrder_ = 0;
  std::vector<std::weak_ptr<AppConnection>> connections_;
};

}  // namespace orvane::app
