/*
 * Keeps one broker connection at a time and registers the listener's endpoint on it. connect()
 * makes and activates a connection and sends the registration. An interruption registers again on
 * the same connection. An invalidation or a refusal goes to failed(), which drops the connection
 * and arms a timer that calls connect() anew. All state sits under mutex_, and once stop() sets
 * stopped_, no later step starts anything.
 */
#include "app/BrokerRegistration.h"

#include "app/Diagnostics.h"
#include "broker-vocabulary/MCPBrokerConstants.h"
#include "broker-vocabulary/MCPBrokerInterfaces.h"
#include "broker-vocabulary/MCPBrokerServiceProxy.h"
#include "platform/support/Executor.h"

namespace orvane::app {

BrokerRegistration::BrokerRegistration(std::shared_ptr<ipc::Listener> listener, std::function<void()> onRegistered)
    : listener_(std::move(listener)), onRegistered_(std::move(onRegistered)) {}

void BrokerRegistration::start() { connect(); }

void BrokerRegistration::stop() {
  std::shared_ptr<ipc::Connection> broker;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    broker = std::move(broker_);
    if (retry_) retry_->cancel();
  }
  // Invalidated outside the lock: its invalidation handler calls failed(), which takes mutex_ and
  // then returns because stopped_ is set.
  if (broker) broker->invalidate();
}

void BrokerRegistration::connect() {
  auto broker = ipc::Connection::create(std::string(MCPBrokerConstants::serviceName));
  broker->setRemoteObjectInterface(MCPBrokerInterfaces::service());
  // The handlers hold only weak pointers, so the connection's own callbacks keep neither this
  // object nor the connection alive; weak_from_this is empty unless the object is owned by a
  // shared_ptr.
  const std::weak_ptr<BrokerRegistration> weak = weak_from_this();
  const std::weak_ptr<ipc::Connection> weakBroker = broker;
  // The broker went away (it restarts on demand): the next message reconnects.
  broker->setInterruptionHandler([weak, weakBroker] {
    const auto self = weak.lock();
    const auto connection = weakBroker.lock();
    if (self && connection) self->registerEndpoint(connection);
  });
  // Nobody listens: a new connection after a pause.
  broker->setInvalidationHandler([weak, weakBroker] {
    if (const auto self = weak.lock()) self->failed(weakBroker.lock(), "the broker cannot be reached");
  });
  {
    std::lock_guard lock(mutex_);
    // stop() may have run meanwhile; the new connection is then dropped without being activated.
    if (stopped_) return;
    broker_ = broker;
  }
  broker->activate();
  registerEndpoint(broker);
}

void BrokerRegistration::registerEndpoint(const std::shared_ptr<ipc::Connection>& broker) {
  const std::weak_ptr<BrokerRegistration> weak = weak_from_this();
  const std::weak_ptr<ipc::Connection> weakBroker = broker;
  // Errors of the connection itself reach its handlers above.
  const auto service = MCPBrokerServiceProxy::from(broker->remoteObjectProxy({}));
  const auto endpoint = listener_->endpoint();
  if (!service || !endpoint) return;
  service->call<&MCPBrokerService::registerAppEndpoint>(endpoint, [weak, weakBroker](MCPBrokerService::Error error) {
    const auto self = weak.lock();
    if (!self) return;
    if (error) {
      return self->failed(weakBroker.lock(),
                          "the broker refused the registration (code " + std::to_string(rawValue(error->code())) + ")");
    }
    {
      std::lock_guard lock(self->mutex_);
      // A success ends the run of failures, so the next failure is reported again.
      self->reported_ = false;
    }
    self->onRegistered_();
  });
}

// One report per run of failures; then a new connection after a pause.
void BrokerRegistration::failed(const std::shared_ptr<ipc::Connection>& broker, const std::string& why) {
  bool report = false;
  std::shared_ptr<ipc::Connection> ended;
  std::shared_ptr<asio::steady_timer> retry;
  {
    std::lock_guard lock(mutex_);
    // Only the current connection counts, and only one retry waits at a time.
    if (stopped_ || !broker || broker != broker_) return;
    report = !reported_;
    reported_ = true;
    // Clearing broker_ before invalidating means the invalidation handler's own call to failed()
    // finds a different current connection and returns, so one failure arms one timer.
    ended = std::move(broker_);
    retry_ = std::make_shared<asio::steady_timer>(support::sharedExecutor(), kRetryInterval);
    retry = retry_;
    const std::weak_ptr<BrokerRegistration> weak = weak_from_this();
    // stop() cancels the timer, which then completes with an error and so skips connect().
    retry->async_wait([weak](const std::error_code& error) {
      if (const auto self = weak.lock(); self && !error) self->connect();
    });
  }
  if (report) reportLine(why + "; trying again every second");
  ended->invalidate();
}

}  // namespace orvane::app
