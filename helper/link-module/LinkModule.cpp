// The app link module: the helper's XPC client with the parent process's
// credentials and the broker as its endpoint provider, and the broker lookup
// as the availability probe, served through the plain C table. Everything
// runs on the module's own shared executor; a request starts on the caller's
// thread, counted as one of that executor's.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "helper/app-link/MCPBrokerEndpointProvider.h"
#include "helper/app-link/MCPXPCClient.h"
#include "helper/identity/KeychainFailureReporting.h"
#include "helper/identity/MCPHelperCredentials.h"
#include "helper/link-module/LinkModuleFailure.h"
#include "helper/link-module/LinkModuleInterface.h"
#include "platform/support/Executor.h"

struct orvane_link_client {
  std::shared_ptr<orvane::MCPXPCClient> client;
};

struct orvane_link_operation {
  std::stop_source cancellation;
};

struct orvane_link_subscription {
  std::shared_ptr<orvane::MCPXPCClientSubscription> subscription;
};

namespace orvane {
namespace {

// Hands the event callback's context back to its owner once no copy of the
// event handler is left.
class EventSink {
 public:
  EventSink(orvane_link_event_callback event, orvane_link_release_callback release, void* context)
      : event_(event), release_(release), context_(context) {}
  ~EventSink() { release_(context_); }
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  void deliver(const MCPXPCClient::EventResult& result) const {
    if (const Data* payload = std::get_if<Data>(&result)) {
      event_(context_, payload->data(), payload->size(), nullptr);
    } else {
      LinkModuleFailure error(std::get<MCPXPCClientError>(result));
      event_(context_, nullptr, 0, error.view());
    }
  }

 private:
  const orvane_link_event_callback event_;
  const orvane_link_release_callback release_;
  void* const context_;
};

orvane_link_client* clientCreate(orvane_link_diagnostic_callback diagnose, void* diagnoseContext,
                                 orvane_link_failure_callback failed, void* context) {
  std::exception_ptr failure;
  try {
    // A keychain failure is answered as a protocol violation; its cause goes
    // to the helper, which writes it on its standard error.
    auto credentials = std::make_shared<KeychainFailureReporting>(
        std::make_shared<MCPHelperCredentials>(&MCPHelperCredentials::defaultParentIdentity),
        [diagnose, diagnoseContext](std::string_view text) { diagnose(diagnoseContext, text.data(), text.size()); });
    auto endpointProvider = std::make_shared<MCPBrokerEndpointProvider>();
    // The close handler does nothing: the runtime learns that the app closed
    // the connection from the next call that fails.
    return new orvane_link_client{MCPXPCClient::create(std::move(endpointProvider), std::move(credentials),
                                                       MCPXPCClient::kDefaultTimeout, [](MCPXPCCloseReason) {})};
  } catch (...) {
    failure = std::current_exception();
  }
  LinkModuleFailure error(failure);
  failed(context, error.view());
  return nullptr;
}

void clientDestroy(orvane_link_client* client) { delete client; }

// The tasks below are plain coroutines whose parameters live in their frames,
// and every awaitable is a named local: no temporary spans a suspension.

asio::awaitable<void> connectTask(std::shared_ptr<MCPXPCClient> client, orvane_link_connect_callback done,
                                  void* context) {
  std::exception_ptr failure;
  std::optional<MCPXPCClientAuthorization> authorization;
  try {
    auto connecting = client->connect();
    authorization.emplace(co_await std::move(connecting));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    LinkModuleFailure error(failure);
    done(context, nullptr, error.view());
  } else if (const MCPTrustedClient* trusted = authorization->trustedClient()) {
    const orvane_link_authorization view{1, "", trusted->clientIdentifier().c_str(), trusted->displayName().c_str()};
    done(context, &view, nullptr);
  } else {
    const MCPPairingRequest& request = *authorization->pairingRequest();
    const orvane_link_authorization view{0, request.requestIdentifier().c_str(), request.clientIdentifier().c_str(),
                                         request.displayName().c_str()};
    done(context, &view, nullptr);
  }
}

asio::awaitable<void> performTask(std::shared_ptr<MCPXPCClient> client, std::string action, Data payloadJSON,
                                  std::stop_token cancellation, orvane_link_payload_callback done, void* context) {
  std::exception_ptr failure;
  Data reply;
  try {
    auto performing = client->perform(std::move(action), std::move(payloadJSON), std::nullopt, std::move(cancellation));
    reply = co_await std::move(performing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    LinkModuleFailure error(failure);
    done(context, nullptr, 0, error.view());
  } else {
    done(context, reply.data(), reply.size(), nullptr);
  }
}

asio::awaitable<void> subscribeTask(std::shared_ptr<MCPXPCClient> client, std::shared_ptr<const EventSink> sink,
                                    std::stop_token cancellation, orvane_link_subscribe_callback done,
                                    void* context) {
  std::exception_ptr failure;
  std::shared_ptr<MCPXPCClientSubscription> subscription;
  try {
    MCPXPCClient::EventHandler handler = [sink = std::move(sink)](MCPXPCClient::EventResult result) {
      sink->deliver(result);
    };
    auto subscribing = client->subscribeStatus(std::nullopt, std::move(handler), std::move(cancellation));
    subscription = co_await std::move(subscribing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    LinkModuleFailure error(failure);
    done(context, nullptr, error.view());
  } else {
    done(context, new orvane_link_subscription{std::move(subscription)}, nullptr);
  }
}

asio::awaitable<void> probeTask(orvane_link_probe_callback done, void* context) {
  auto provider = std::make_shared<MCPBrokerEndpointProvider>();
  bool available = false;
  try {
    auto lookup = provider->currentEndpoint();
    // The endpoint itself is dropped at once.
    available = (co_await std::move(lookup)) != nullptr;
  } catch (...) {
  }
  done(context, available ? 1 : 0);
}

void clientConnect(orvane_link_client* client, orvane_link_connect_callback done, void* context) {
  asio::co_spawn(support::sharedExecutor(), connectTask(client->client, done, context), asio::detached);
}

orvane_link_operation* clientPerform(orvane_link_client* client, const char* action, const uint8_t* payload,
                                     size_t size, orvane_link_payload_callback done, void* context) {
  auto* operation = new orvane_link_operation;
  // Started on the caller's thread, as one of the pool's: the request goes
  // out in this call when its connection is free, rather than after a pool
  // thread has woken for it.
  support::sharedPool().runAsHandler([&] {
    asio::co_spawn(support::sharedExecutor(),
                   performTask(client->client, std::string(action), Data(payload, payload + size),
                               operation->cancellation.get_token(), done, context),
                   asio::detached);
  });
  return operation;
}

orvane_link_operation* clientSubscribeStatus(orvane_link_client* client, orvane_link_event_callback event,
                                             orvane_link_release_callback releaseEventContext, void* eventContext,
                                             orvane_link_subscribe_callback done, void* context) {
  auto* operation = new orvane_link_operation;
  asio::co_spawn(support::sharedExecutor(),
                 subscribeTask(client->client, std::make_shared<const EventSink>(event, releaseEventContext, eventContext),
                               operation->cancellation.get_token(), done, context),
                 asio::detached);
  return operation;
}

void operationCancel(orvane_link_operation* operation) { operation->cancellation.request_stop(); }

void operationRelease(orvane_link_operation* operation) { delete operation; }

void subscriptionCancel(orvane_link_subscription* subscription) {
  if (subscription->subscription) subscription->subscription->cancel();
}

void subscriptionRelease(orvane_link_subscription* subscription) {
  subscriptionCancel(subscription);
  delete subscription;
}

void probeAvailability(orvane_link_probe_callback done, void* context) {
  asio::co_spawn(support::sharedExecutor(), probeTask(done, context), asio::detached);
}

constexpr orvane_link_module_table kTable{
    .version = ORVANE_LINK_MODULE_VERSION,
    .size = sizeof(orvane_link_module_table),
    .client_create = clientCreate,
    .client_destroy = clientDestroy,
    .client_connect = clientConnect,
    .client_perform = clientPerform,
    .client_subscribe_status = clientSubscribeStatus,
    .operation_cancel = operationCancel,
    .operation_release = operationRelease,
    .subscription_cancel = subscriptionCancel,
    .subscription_release = subscriptionRelease,
    .probe_availability = probeAvailability,
};

}  // namespace
}  // namespace orvane

extern "C" __attribute__((visibility("default"))) const orvane_link_module_table* orvane_link_module() {
  return &orvane::kTable;
}
