/*
 * Runs a fake app service in-process: start creates an anonymous listener whose Delegate accepts
 * each connection, exports a Session on it and activates it. Each Session handler appends what
 * arrived to record_ through update, then answers with the test's script part if one is set,
 * otherwise with a default answer. All shared state sits behind mutex_, and update signals
 * changed_ so waitUntil can block on a condition over the record. Sessions, the delegate and
 * handlers hold only weak pointers to the app, so once it is gone they stop answering and new
 * connections are refused. sendEvent and sendClosed call the helper back on the most recently
 * accepted connection.
 */
#include "tests/support/FakeApp.h"

#include <future>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/MCPXPCHelperCallback.h"
#include "core/MCPXPCInterfaces.h"
#include "platform/crypto/RandomBytes.h"
#include "tests/support/WaitBound.h"

namespace orvane::testing {

namespace {

Data bytesOf(std::string_view text) { return Data(text.begin(), text.end()); }

Data freshTranscript() {
  // Each challenge carries its own 32 random bytes as transcript.
  Data transcript(32);
  crypto::fillRandom(transcript);
  return transcript;
}

// The trusted-client record that the default script answers with.
constexpr std::string_view kTrustedClientJSON = R"({"clientIdentifier":"orvane-client-test","displayName":"Test"})";

class FixedEndpointProvider final : public MCPXPCAppEndpointProviding {
 public:
  FixedEndpointProvider(std::weak_ptr<FakeApp> app, bool failing) : app_(std::move(app)), failing_(failing) {}

  asio::awaitable<std::shared_ptr<const ipc::ListenerEndpoint>> currentEndpoint() override {
    const auto app = app_.lock();
    // Throwing inside the coroutine surfaces at the caller's co_await, so a failing provider looks
    // like an unreachable app.
    if (failing_ || !app) throw std::runtime_error("no app");
    co_return app->endpoint();
  }

 private:
  const std::weak_ptr<FakeApp> app_;
  const bool failing_;
};

}  // namespace

// The app's service on one accepted connection.
class FakeApp::Session final : public MCPXPCAppService {
 public:
  explicit Session(std::weak_ptr<FakeApp> app) : app_(std::move(app)) {}

  void beginAuthentication(Ref<MCPXPCAuthenticationHello> hello, ChallengeReply reply) override {
    const auto app = app_.lock();
    // Once the app is gone the reply is never called, so the caller's request stays unanswered.
    if (!app) return;
    app->update([&](Record& record) { record.hellos.push_back(hello); });
    // The script is copied out under the lock and called without it, so a script may call keep,
    // record or the on* setters without blocking on mutex_.
    if (auto script = app->scriptFor(&Script::hello)) return script(std::move(hello), std::move(reply));
    // The default challenge's identifier comes from the hello's connection identifier,
    // "challenge-abc" for "abc", and it is recorded as sent before the reply goes out.
    auto challenge = std::make_shared<const MCPXPCAuthenticationChallenge>(
        1, "challenge-" + hello->connectionIdentifier(), freshTranscript());
    app->update([&](Record& record) { record.challenges.push_back(challenge); });
    reply(challenge, nullptr);
  }

  void completeAuthentication(Ref<MCPXPCAuthenticationProof> proof, ResultReply reply) override {
    const auto app = app_.lock();
    if (!app) return;
    app->update([&](Record& record) { record.proofs.push_back(proof); });
    if (auto script = app->scriptFor(&Script::proof)) return script(std::move(proof), std::move(reply));
    reply(std::make_shared<const MCPXPCAuthenticationResult>(1, MCPXPCAuthenticationState::trusted,
                                                             bytesOf(kTrustedClientJSON), std::nullopt),
          nullptr);
  }

  void perform(Ref<MCPXPCRequest> request, ResponseReply reply) override {
    const auto app = app_.lock();
    if (!app) return;
    app->update([&](Record& record) { record.requests.push_back(request); });
    if (auto script = app->scriptFor(&Script::perform)) return script(std::move(request), std::move(reply));
    // The default response echoes the request's payload bytes unchanged.
    reply(std::make_shared<const MCPXPCResponse>(1, request->payloadJSON(), std::nullopt));
  }

  void subscribe(Ref<MCPXPCSubscription> subscription, ResponseReply reply) override {
    const auto app = app_.lock();
    if (!app) return;
    app->update([&](Record& record) { record.subscriptions.push_back(subscription); });
    if (auto script = app->scriptFor(&Script::subscribe)) return script(std::move(subscription), std::move(reply));
    reply(std::make_shared<const MCPXPCResponse>(1, bytesOf("{}"), std::nullopt));
  }

  // Cancellations and closes take no reply; they are only recorded.
  void cancel(Ref<MCPXPCCancellation> cancellation) override {
    if (const auto app = app_.lock()) {
      app->update([&](Record& record) { record.cancellations.push_back(cancellation->requestIdentifier()); });
    }
  }

  void close(Ref<MCPXPCClose> close) override {
    if (const auto app = app_.lock()) app->update([&](Record& record) { record.closes.push_back(close->reason()); });
  }

 private:
  const std::weak_ptr<FakeApp> app_;
};

class FakeApp::Delegate final : public ipc::ListenerDelegate {
 public:
  explicit Delegate(std::weak_ptr<FakeApp> app) : app_(std::move(app)) {}

  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    const auto app = app_.lock();
    // Returning false declines the connection once the app is gone.
    if (!app) return false;
    app->accepted(connection);
    return true;
  }

 private:
  const std::weak_ptr<FakeApp> app_;
};

std::shared_ptr<FakeApp> FakeApp::start() {
  // The constructor is private, so make_shared cannot reach it; the app must be owned by a
  // shared_ptr before the Delegate and sessions take weak pointers to it.
  auto app = std::shared_ptr<FakeApp>(new FakeApp());
  app->listener_ = ipc::Listener::anonymous();
  // The delegate is set before activate so no connection arrives without it.
  app->listener_->setDelegate(std::make_shared<Delegate>(app));
  app->listener_->activate();
  return app;
}

FakeApp::~FakeApp() { stop(); }

std::shared_ptr<const ipc::ListenerEndpoint> FakeApp::endpoint() const { return listener_->endpoint(); }

std::shared_ptr<MCPXPCAppEndpointProviding> FakeApp::endpointProvider(bool failing) {
  return std::make_shared<FixedEndpointProvider>(weak_from_this(), failing);
}

void FakeApp::accepted(const std::shared_ptr<ipc::Connection>& connection) {
  // Interfaces, exported object and invalidation handler are all set before activate, so no
  // message or invalidation reaches an unconfigured connection.
  connection->setExportedInterface(MCPXPCInterfaces::appService());
  connection->setRemoteObjectInterface(MCPXPCInterfaces::helperCallback());
  connection->setExportedObject(std::make_shared<MCPXPCAppServiceExportedObject>(std::make_shared<Session>(weak_from_this())));
  connection->setInvalidationHandler([weakApp = weak_from_this()] {
    if (const auto app = weakApp.lock()) app->update([](Record& record) { ++record.endedConnections; });
  });
  update([&](Record& record) { ++record.connections; });
  {
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
  }
  connection->activate();
}

template <class Update>
void FakeApp::update(Update&& change) {
  {
    std::lock_guard lock(mutex_);
    // Notifying while the lock is still held wakes every waitUntil caller to recheck its condition
    // against the new record.
    change(record_);
    changed_.notify_all();
  }
}

template <class Handler>
Handler FakeApp::scriptFor(Handler Script::*member) {
  std::lock_guard lock(mutex_);
  // Returns a copy, empty when the test set no script for that part.
  return script_.*member;
}

void FakeApp::onHello(decltype(Script::hello) answer) {
  std::lock_guard lock(mutex_);
  script_.hello = std::move(answer);
}

void FakeApp::onProof(decltype(Script::proof) answer) {
  std::lock_guard lock(mutex_);
  script_.proof = std::move(answer);
}

void FakeApp::onPerform(decltype(Script::perform) answer) {
  std::lock_guard lock(mutex_);
  script_.perform = std::move(answer);
}

void FakeApp::onSubscribe(decltype(Script::subscribe) answer) {
  std::lock_guard lock(mutex_);
  script_.subscribe = std::move(answer);
}

FakeApp::Record FakeApp::record() {
  std::lock_guard lock(mutex_);
  // A snapshot copy, so the caller reads it without the lock while sessions keep appending.
  return record_;
}

bool FakeApp::waitUntil(const std::function<bool(const Record&)>& condition) {
  std::unique_lock lock(mutex_);
  // The predicate is checked first and after every notification; at the bound the last check's
  // result is returned.
  return changed_.wait_for(lock, kWaitBound, [&] { return condition(record_); });
}

namespace {

std::shared_ptr<const MCPXPCHelperCallbackProxy> helperOn(const std::shared_ptr<ipc::Connection>& connection,
                                                          ipc::ErrorHandler errorHandler = {}) {
  if (!connection) return nullptr;
  return MCPXPCHelperCallbackProxy::from(connection->remoteObjectProxy(std::move(errorHandler)));
}

}  // namespace

void FakeApp::sendEvent(const std::string& subscriptionIdentifier, Data payloadJSON, std::int64_t schemaVersion) {
  std::shared_ptr<ipc::Connection> latest;
  {
    std::lock_guard lock(mutex_);
    // Only the latest connection is used; it is copied under the lock and called outside it.
    // Without any connection nothing is sent.
    if (!connections_.empty()) latest = connections_.back();
  }
  if (const auto helper = helperOn(latest)) {
    helper->call<&MCPXPCHelperCallback::receive>(
        std::make_shared<const MCPXPCEvent>(schemaVersion, subscriptionIdentifier, std::move(payloadJSON)));
  }
}

bool FakeApp::sendClosed(std::int64_t reasonIndex) {
  std::shared_ptr<ipc::Connection> latest;
  {
    std::lock_guard lock(mutex_);
    if (!connections_.empty()) latest = connections_.back();
  }
  auto replied = std::make_shared<std::promise<bool>>();
  // The error handler and the reply may both fire, and a second set_value would throw, so the
  // once_flag lets only the first one settle the promise.
  auto settle = [replied, once = std::make_shared<std::once_flag>()](bool value) {
    std::call_once(*once, [&] { replied->set_value(value); });
  };
  const auto helper = helperOn(latest, [settle](const ipc::ConnectionError&) { settle(false); });
  if (!helper) return false;
  helper->call<&MCPXPCHelperCallback::closed>(
      std::make_shared<const MCPXPCClose>(1, static_cast<MCPXPCCloseReason>(reasonIndex), std::nullopt),
      [settle] { settle(true); });
  auto future = replied->get_future();
  // False when neither reply nor error arrives within kWaitBound, or when the error handler
  // settled first.
  return future.wait_for(kWaitBound) == std::future_status::ready && future.get();
}

void FakeApp::dropConnections() {
  std::vector<std::shared_ptr<ipc::Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    // A moved-from vector is valid but not guaranteed empty, so clear empties the member for later
    // accepts. Invalidation runs outside the lock because the invalidation handler takes mutex_
    // through update.
    connections = std::move(connections_);
    connections_.clear();
  }
  for (const auto& connection : connections) connection->invalidate();
}

void FakeApp::keep(std::function<void()> pendingReply) {
  std::lock_guard lock(mutex_);
  kept_.push_back(std::move(pendingReply));
}

void FakeApp::stop() {
  // Invalidating the listener first stops new connections from being accepted while the existing
  // ones are dropped.
  if (listener_) listener_->invalidate();
  dropConnections();
  std::vector<std::function<void()>> kept;
  {
    std::lock_guard lock(mutex_);
    // The kept replies are moved out under the lock and destroyed, without being called, when stop
    // returns and the mutex is no longer held.
    kept = std::move(kept_);
    kept_.clear();
  }
}

}  // namespace orvane::testing
