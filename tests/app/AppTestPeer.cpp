// A scripted helper for the stand-in app's tests: signed into a fixture
// bundle's helper path, it looks the app up at the broker and speaks the
// app's protocol with a P-256 key of its own, one command per line on
// standard input, one result line each on standard output:
//   connect                          broker lookup, then a new connection to the app
//   new-key                          a new signing key for the next hellos
//   hello <clientIdentifier> [name]  -> challenge <transcript bytes> | error <code> <message> | ...
//   hello-nested <clientIdentifier> <depth>  the same, the presentation nested that deep
//   proof good|bad|empty|stale       -> trusted <clientJSON> | pending <pairingRequestJSON> | error ...
//   perform <action> <payload>       -> payload <json> | error <code> <message> | none
//   perform-expired <action> <payload>  the same with a deadline already past
//   send <action> <payload>          -> sent <requestIdentifier>; the reply comes with next
//   subscribe <resourceURI>          -> as perform; a subscription of the current connection
//   cancel <identifier>              -> cancel ok
//   next                             -> the next callback: event v<schema> <id> <payload> |
//                                       closed <reason> | reply <id> <...> | ended
// A value and an error in one reply are both written, value first. Every
// wait is bounded; "timeout" when it runs out.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "broker-vocabulary/MCPBrokerConstants.h"
#include "broker-vocabulary/MCPBrokerInterfaces.h"
#include "broker-vocabulary/MCPBrokerServiceProxy.h"
#include "core/MCPXPCAppService.h"
#include "core/MCPXPCHelperCallback.h"
#include "core/MCPXPCInterfaces.h"
#include "platform/crypto/P256PrivateKey.h"
#include "platform/ipc/Connection.h"
#include "platform/support/Base64.h"
#include "platform/support/Uuid.h"
#include "tests/support/PeerLines.h"
#include "tests/support/WaitBound.h"

namespace {

using namespace orvane;
using testing::Notes;
using testing::Outcome;
// Messages and replies are shared as immutable objects.
template <class T>
using Ref = std::shared_ptr<const T>;

// The bytes are copied one for one, with no check of their encoding.
std::string text(const Data& bytes) { return std::string(bytes.begin(), bytes.end()); }
Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }

std::string describe(const Ref<MCPXPCError>& error) {
  // An absent error gives an empty string, so joined drops it.
  return error ? "error " + error->code() + " " + error->message() : "";
}
std::string joined(std::string first, const std::string& second) {
  // Both empty gives "none", and one empty gives the other. Otherwise the value comes first:
  // "payload {...}" and "error APP_BUSY m" become "payload {...} error APP_BUSY m".
  if (first.empty()) return second.empty() ? "none" : second;
  return second.empty() ? first : first + " " + second;
}
std::string describe(const Ref<MCPXPCResponse>& response) {
  if (!response) return "none";
  std::string value = response->payloadJSON() ? "payload " + text(*response->payloadJSON()) : "";
  std::string error;
  // The response's error is copied into a shared pointer so it can be described like any other
  // error.
  if (response->error()) error = describe(std::make_shared<const MCPXPCError>(*response->error()));
  return joined(value, error);
}

// This is the object the app calls back on. Each event and each close becomes a note, in order of
// arrival, for the next command.
class Callback final : public MCPXPCHelperCallback {
 public:
  explicit Callback(std::shared_ptr<Notes> notes) : notes_(std::move(notes)) {}
  void receive(Ref<MCPXPCEvent> event) override {
    notes_->add("event v" + std::to_string(event->schemaVersion()) + " " + event->subscriptionIdentifier() + " " +
                text(event->payloadJSON()));
  }
  void closed(Ref<MCPXPCClose> close, std::function<void()> reply) override {
    notes_->add("closed " + std::to_string(static_cast<int>(close->reason())));
    // The close is acknowledged to the app only after it has been noted.
    reply();
  }

 private:
  std::shared_ptr<Notes> notes_;
};

class Peer {
 public:
  // The broker connection serves only to look up the app's endpoint. The failure handler and the
  // reply share one settler, and the wait is bounded.
  std::string connect() {
    auto broker = ipc::Connection::create(std::string(MCPBrokerConstants::serviceName));
    broker->setRemoteObjectInterface(MCPBrokerInterfaces::service());
    broker->activate();
    Outcome outcome;
    auto settle = outcome.settler();
    auto endpoint = std::make_shared<MCPBrokerService::Endpoint>();
    MCPBrokerServiceProxy::from(broker->remoteObjectProxy([settle](const ipc::ConnectionError&) {
      settle("connect failed");
    }))->call<&MCPBrokerService::currentAppEndpoint>([settle, endpoint](MCPBrokerService::Endpoint found,
                                                                        MCPBrokerService::Error error) {
      *endpoint = found;
      // The code is 0 when the broker gives no error object.
      settle(found ? "ok" : "connect error " + std::to_string(error ? rawValue(error->code()) : 0));
    });
    const std::string line = outcome.wait();
    broker->invalidate();
    if (line != "ok") return line;

    // The previous connection's "ended" goes to its own old notes. The new Notes makes next read
    // only this connection's callbacks.
    if (app_) app_->invalidate();
    notes_ = std::make_shared<Notes>();
    app_ = ipc::Connection::create(*endpoint);
    app_->setRemoteObjectInterface(MCPXPCInterfaces::appService());
    app_->setExportedInterface(MCPXPCInterfaces::helperCallback());
    app_->setExportedObject(std::make_shared<MCPXPCHelperCallbackExportedObject>(std::make_shared<Callback>(notes_)));
    // "ended" is the last note a connection writes.
    app_->setInvalidationHandler([notes = notes_] { notes->add("ended"); });
    app_->activate();
    return "connect ok";
  }

  std::string newKey() {
    // The challenge is kept, so a proof after new-key signs the old challenge with the new key.
    key_ = crypto::P256PrivateKey::generate();
    return "new-key ok";
  }

  // With a depth, the presentation gets a member "extra" of arrays that nest
  // it that deep, written as text (a value that deep would be dumped by recursion).
  std::string hello(const std::string& clientIdentifier, const std::string& displayName, int depth = 0) {
    const auto& key = key_.x963PublicKey();
    const nlohmann::json presentation = {{"clientIdentifier", clientIdentifier},
                                         {"displayName", displayName},
                                         {"publicKey", support::base64Encode(key)},
                                         {"codeIdentity", {{"executablePath", "/usr/bin/test"}, {"isTeamSigned", false}}}};
    std::string encoded = presentation.dump();
    // A depth of 1 is the object alone. For 3, the closing brace is dropped and ,"extra":[[]]} is
    // added.
    if (depth > 1) {
      encoded.pop_back();
      encoded += ",\"extra\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    }
    auto message =
        std::make_shared<const MCPXPCAuthenticationHello>(1, support::Uuid::random().lowercaseString(), bytes(encoded));
    return call([&](const MCPXPCAppServiceProxy& service, auto settle) {
      service.call<&MCPXPCAppService::beginAuthentication>(
          message, [this, settle](Ref<MCPXPCAuthenticationChallenge> challenge, Ref<MCPXPCError> error) {
            // A failed hello leaves the previous challenge in place.
            if (challenge) challenge_ = challenge;
            // Only the transcript's length is printed.
            settle(joined(challenge ? "challenge " + std::to_string(challenge->transcript().size()) : "",
                          describe(error)));
          });
    });
  }

  std::string proof(const std::string& kind) {
    if (!challenge_) return "proof no-challenge";
    Data signature;
    std::string challengeIdentifier = challenge_->challengeIdentifier();
    // "empty" leaves the signature empty. "stale" signs correctly but is sent under a random
    // challenge identifier.
    if (kind == "good" || kind == "stale") signature = key_.sign(challenge_->transcript());
    if (kind == "bad") {
      Data other = challenge_->transcript();
      // One zero byte is added, so the signature covers different bytes.
      other.push_back(0);
      signature = key_.sign(other);
    }
    if (kind == "stale") challengeIdentifier = support::Uuid::random().lowercaseString();
    auto message = std::make_shared<const MCPXPCAuthenticationProof>(1, challengeIdentifier, std::move(signature));
    return call([&](const MCPXPCAppServiceProxy& service, auto settle) {
      service.call<&MCPXPCAppService::completeAuthentication>(
          message, [settle](Ref<MCPXPCAuthenticationResult> result, Ref<MCPXPCError> error) {
            std::string value;
            if (result) {
              const bool trusted = result->state() == MCPXPCAuthenticationState::trusted;
              const auto& json = trusted ? result->clientJSON() : result->pairingRequestJSON();
              // "-" means the result carried no JSON.
              value = std::string(trusted ? "trusted " : "pending ") + (json ? text(*json) : "-");
            }
            settle(joined(value, describe(error)));
          });
    });
  }

  std::string perform(const std::string& action, const std::string& payload, bool expired) {
    // An expired request's deadline is one second in the past. Otherwise it lies one wait bound
    // ahead.
    const auto deadline = std::chrono::system_clock::now() + (expired ? -std::chrono::seconds(1) : testing::kWaitBound);
    auto message = std::make_shared<const MCPXPCRequest>(1, support::Uuid::random().lowercaseString(), action,
                                                         bytes(payload), deadline);
    return call([&](const MCPXPCAppServiceProxy& service, auto settle) {
      service.call<&MCPXPCAppService::perform>(message,
                                               [settle](Ref<MCPXPCResponse> response) { settle(describe(response)); });
    });
  }

  // Nothing is awaited here. The reply, or a connection failure, turns up later as a "reply <id>
  // ..." note.
  std::string send(const std::string& action, const std::string& payload) {
    const std::string identifier = support::Uuid::random().lowercaseString();
    auto message = std::make_shared<const MCPXPCRequest>(1, identifier, action, bytes(payload),
                                                         std::chrono::system_clock::now() + testing::kWaitBound);
    auto service = proxy([notes = notes_, identifier](const ipc::ConnectionError&) {
      notes->add("reply " + identifier + " failed");
    });
    if (!service) return "send not-connected";
    service->call<&MCPXPCAppService::perform>(message, [notes = notes_, identifier](Ref<MCPXPCResponse> response) {
      notes->add("reply " + identifier + " " + describe(response));
    });
    return "sent " + identifier;
  }

  std::string subscribe(const std::string& resourceURI) {
    auto message = std::make_shared<const MCPXPCSubscription>(1, support::Uuid::random().lowercaseString(), resourceURI,
                                                              std::chrono::system_clock::now() + testing::kWaitBound);
    return call([&](const MCPXPCAppServiceProxy& service, auto settle) {
      service.call<&MCPXPCAppService::subscribe>(message,
                                                 [settle](Ref<MCPXPCResponse> response) { settle(describe(response)); });
    });
  }

  std::string cancel(const std::string& identifier) {
    // The cancel has no error handler and is sent without waiting, so "cancel ok" confirms
    // nothing.
    auto service = proxy({});
    if (!service) return "cancel not-connected";
    service->call<&MCPXPCAppService::cancel>(std::make_shared<const MCPXPCCancellation>(1, identifier));
    return "cancel ok";
  }

  std::string next() { return notes_ ? notes_->next() : "next not-connected"; }

 private:
  // Without a connection the result is null, and callers report "not-connected".
  std::shared_ptr<const MCPXPCAppServiceProxy> proxy(ipc::ErrorHandler onError) {
    if (!app_) return nullptr;
    return MCPXPCAppServiceProxy::from(app_->remoteObjectProxy(std::move(onError)));
  }

  template <class Body>
  std::string call(Body&& body) {
    // The connection's failure handler and the reply's handler share one settler. wait returns the
    // line that was settled.
    Outcome outcome;
    auto settle = outcome.settler();
    auto service = proxy([settle](const ipc::ConnectionError&) { settle("failed"); });
    if (!service) return "not-connected";
    body(*service, settle);
    return outcome.wait();
  }

  crypto::P256PrivateKey key_ = crypto::P256PrivateKey::generate();
  std::shared_ptr<ipc::Connection> app_;
  std::shared_ptr<Notes> notes_;
  Ref<MCPXPCAuthenticationChallenge> challenge_;
};

}  // namespace

int main() {
  Peer peer;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, first, rest;
    // "perform orvane_set_language {"language":"de"}" splits into command "perform", first
    // "orvane_set_language", and the JSON as rest. For "hello client-1" the rest is empty, so the
    // default name is used.
    words >> command >> first;
    std::getline(words >> std::ws, rest);
    std::string result;
    if (command == "connect") {
      result = peer.connect();
    } else if (command == "new-key") {
      result = peer.newKey();
    } else if (command == "hello") {
      result = peer.hello(first, rest.empty() ? "Test client" : rest);
    } else if (command == "hello-nested") {
      result = peer.hello(first, "Test client", std::stoi(rest));
    } else if (command == "proof") {
      result = peer.proof(first);
    } else if (command == "perform" || command == "perform-expired") {
      result = peer.perform(first, rest, command == "perform-expired");
    } else if (command == "send") {
      result = peer.send(first, rest);
    } else if (command == "subscribe") {
      result = peer.subscribe(first);
    } else if (command == "cancel") {
      result = peer.cancel(first);
    } else if (command == "next") {
      result = peer.next();
    } else {
      result = "unknown " + command;
    }
    // std::endl flushes, so the test reads each result as soon as it is written.
    std::cout << result << std::endl;
  }
  return 0;
}
