/*
 * Adapts the module's callback-based C table to asio coroutines. Each operation creates a shared
 * PendingOutcome and hands the module a heap Completion that holds it as the C context, then
 * awaits the outcome. The module's completion function takes that Completion back, turns the C
 * result or error into a value or an exception, and resolves the gate, which resumes the awaiting
 * coroutine. Operation handles from perform and subscribeStatus are released when their wait ends
 * and are cancelled through the caller's stop_token. The factory and the probe load the shared
 * module lazily and send load failures to the given Report.
 */
#include "helper/link-module/LinkModuleRuntimeClient.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "helper/link-module/LinkModuleFailure.h"
#include "helper/link-module/LinkModuleLoader.h"
#include "platform/support/Executor.h"
#include "platform/support/OneShotGate.h"

namespace orvane {
namespace {

// One module operation's outcome, met by the task that awaits it. The
// module calls back on its own threads. A task of the shared pool that is
// already waiting goes on right there, on the module's thread counted as one
// of the pool's (its next step would otherwise wait for a pool thread to
// wake); any other task, and one whose outcome came first, resumes through
// its executor's queue.
template <class Result>
class PendingOutcome {
 public:
  // The gate gets either the failure or the result; a Result passed beside a failure is not
  // stored.
  void complete(std::exception_ptr failure, Result result) {
    if (failure) {
      gate_.resolve(std::move(failure));
    } else {
      gate_.resolve(std::move(result));
    }
  }

  // Suspends until complete() has run, whichever of the two comes first. use_awaitable rethrows a
  // non-null failure in the awaiting coroutine.
  asio::awaitable<Result> wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
        [this](auto handler) {
          // Tracking outstanding work keeps the caller's execution context from running out of
          // work while the module still holds the handler.
          auto executor =
              asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          // Marks this thread as installing. When the outcome came first, the continuation can run
          // during installContinuation on this thread, and the check below then posts instead of
          // resuming a task still suspending.
          const InstallingScope installing(this);
          // Once installed, the continuation may end the task and this object
          // with it: nothing here touches it after.
          gate_.installContinuation([self = static_cast<const void*>(this), handler = std::move(handler),
                                     executor](std::exception_ptr failure, Result result) mutable {
            auto resume = [handler = std::move(handler), failure = std::move(failure),
                           result = std::move(result)]() mutable {
              std::move(handler)(std::move(failure), std::move(result));
            };
            // Not while the continuation is being installed: the task has not
            // finished suspending yet.
            support::OnDemandThreadPool& pool = support::sharedPool();
            // Resumes inline only on another thread, such as the module's, and only for a task of
            // the shared pool; every other case is queued on the task's executor.
            if (installingHere != self && pool.isOwnExecutor(executor)) {
              pool.runAsHandler(std::move(resume));
            } else {
              asio::post(executor, std::move(resume));
            }
          });
        },
        asio::use_awaitable);
  }

 private:
  // The outcome whose continuation the calling thread installs, if any.
  static inline thread_local const void* installingHere = nullptr;
  // The destructor clears the mark even if installContinuation throws.
  struct InstallingScope {
    explicit InstallingScope(const void* outcome) { installingHere = outcome; }
    ~InstallingScope() { installingHere = nullptr; }
    InstallingScope(const InstallingScope&) = delete;
    InstallingScope& operator=(const InstallingScope&) = delete;
  };

  support::OneShotGate<Result> gate_;
};

// What a completion's context pointer owns until the module calls it back.
template <class Result>
struct Completion {
  // The continuation may end the awaiting task and drop its reference; this one keeps the outcome
  // alive until complete() has returned.
  std::shared_ptr<PendingOutcome<Result>> pending;
  // Kept so that subscribeDone can release the subscription handle through the same table.
  const orvane_link_module_table* module;

  // Ownership passes to the module as a raw context pointer; the completion function's take()
  // deletes it.
  static void* start(std::shared_ptr<PendingOutcome<Result>> pending, const orvane_link_module_table& module) {
    return new Completion{std::move(pending), &module};
  }
  static std::unique_ptr<Completion> take(void* context) {
    return std::unique_ptr<Completion>(static_cast<Completion*>(context));
  }
};

using Authorization = std::optional<MCPXPCClientAuthorization>;
using Subscription = std::shared_ptr<MCPXPCClientSubscription>;

// An error becomes the awaited exception. Otherwise a nonzero authenticated flag gives an
// authenticated client, and 0 gives a pairing request carrying the module's request identifier.
void connectDone(void* context, const orvane_link_authorization* authorization, const orvane_link_error* error) {
  const auto completion = Completion<Authorization>::take(context);
  if (error != nullptr) {
    completion->pending->complete(LinkModuleFailure::rethrowable(*error), std::nullopt);
  } else if (authorization->authenticated != 0) {
    completion->pending->complete(nullptr, MCPXPCClientAuthorization::authenticated(MCPTrustedClient(
                                               authorization->client_identifier, authorization->display_name)));
  } else {
    completion->pending->complete(
        nullptr, MCPXPCClientAuthorization::approvalRequired(MCPPairingRequest(
                     authorization->request_identifier, authorization->client_identifier, authorization->display_name)));
  }
}

// Copies the bytes into a Data of its own before returning to the module.
void payloadDone(void* context, const uint8_t* bytes, size_t size, const orvane_link_error* error) {
  const auto completion = Completion<Data>::take(context);
  if (error != nullptr) {
    completion->pending->complete(LinkModuleFailure::rethrowable(*error), {});
  } else {
    completion->pending->complete(nullptr, Data(bytes, bytes + size));
  }
}

void subscribeDone(void* context, orvane_link_subscription* subscription, const orvane_link_error* error) {
  const auto completion = Completion<Subscription>::take(context);
  if (error != nullptr) {
    completion->pending->complete(LinkModuleFailure::rethrowable(*error), nullptr);
    return;
  }
  // From here the handle is released however the wait ends.
  completion->pending->complete(
      nullptr, std::make_shared<MCPXPCClientSubscription>(
                   [module = completion->module, subscription] { module->subscription_release(subscription); }));
}

void probeDone(void* context, int available) { Completion<bool>::take(context)->pending->complete(nullptr, available != 0); }

// context is the EventHandler allocated in subscribeStatus. An error the client cannot map to a
// client error is delivered as a protocol violation.
void deliverEvent(void* context, const uint8_t* bytes, size_t size, const orvane_link_error* error) {
  const auto& handler = *static_cast<const MCPXPCClientSubscription::EventHandler*>(context);
  if (error == nullptr) {
    handler(Data(bytes, bytes + size));
  } else {
    handler(LinkModuleFailure::clientError(*error).value_or(MCPXPCClientError::protocolViolation()));
  }
}

// Passed to the module as the release function for deliverEvent's context; deletes the handler
// allocated in subscribeStatus.
void releaseEventHandler(void* context) { delete static_cast<MCPXPCClientSubscription::EventHandler*>(context); }

// Releases one operation handle of the module when the wait for it ends.
class OperationHandle {
 public:
  // Built from the handle returned by the start call, so the handle is released when the coroutine
  // frame ends, whether the wait returned or threw.
  OperationHandle(const orvane_link_module_table& module, orvane_link_operation* operation)
      : module_(module), operation_(operation) {}
  ~OperationHandle() { module_.operation_release(operation_); }
  OperationHandle(const OperationHandle&) = delete;
  OperationHandle& operator=(const OperationHandle&) = delete;

  void cancel() const { module_.operation_cancel(operation_); }

 private:
  const orvane_link_module_table& module_;
  orvane_link_operation* const operation_;
};

// The error callback writes into the local failure, which exists only while client_create runs. A
// null client without a stored error still throws a runtime_error.
orvane_link_client* createClient(const orvane_link_module_table& module, LinkModuleRuntimeClient::Report report) {
  std::exception_ptr failure;
  orvane_link_client* client = module.client_create(
      // The context is the report function itself: it outlives every client.
      [](void* context, const char* text, size_t size) {
        // The report function pointer travels through void* and is cast back unchanged.
        reinterpret_cast<LinkModuleRuntimeClient::Report>(context)(std::string_view(text, size));
      },
      reinterpret_cast<void*>(report),
      [](void* context, const orvane_link_error* error) {
        *static_cast<std::exception_ptr*>(context) = LinkModuleFailure::rethrowable(*error);
      },
      &failure);
  if (client == nullptr) {
    std::rethrow_exception(failure ? failure
                                   : std::make_exception_ptr(std::runtime_error("The app link client was not made.")));
  }
  return client;
}

// The module of this build; one that cannot be loaded is reported and thrown
// (LinkModuleError).
const orvane_link_module_table& loadedModule(LinkModuleRuntimeClient::Report report) {
  // Reports before rethrowing, so every call that meets an unloadable module reports it.
  try {
    return LinkModuleLoader::shared();
  } catch (const LinkModuleError& error) {
    report(error.what());
    throw;
  }
}

}  // namespace

// client_ is made in the initializer list; if createClient throws, the destructor does not run and
// client_destroy is never called.
LinkModuleRuntimeClient::LinkModuleRuntimeClient(const orvane_link_module_table& module, Report report)
    : module_(module), client_(createClient(module, report)) {}

LinkModuleRuntimeClient::~LinkModuleRuntimeClient() { module_.client_destroy(client_); }

// The Completion is handed over before wait() is called, so an outcome that comes at once is held
// by the gate until the continuation is installed. A successful outcome always holds a value,
// which is then moved out.
asio::awaitable<MCPXPCClientAuthorization> LinkModuleRuntimeClient::connect() {
  auto pending = std::make_shared<PendingOutcome<Authorization>>();
  module_.client_connect(client_, &connectDone, Completion<Authorization>::start(pending, module_));
  auto waiting = pending->wait();
  Authorization authorization = co_await std::move(waiting);
  co_return std::move(*authorization);
}

asio::awaitable<Data> LinkModuleRuntimeClient::perform(std::string action, Data payloadJSON,
                                                       std::stop_token cancellation) {
  auto pending = std::make_shared<PendingOutcome<Data>>();
  const OperationHandle operation(module_,
                                  module_.client_perform(client_, action.c_str(), payloadJSON.data(), payloadJSON.size(),
                                                         &payloadDone, Completion<Data>::start(pending, module_)));
  // An already requested stop runs the callback in this constructor. Declared after operation, it
  // is destroyed first, so cancel never reaches a released handle.
  const std::stop_callback onStop(cancellation, [&operation] { operation.cancel(); });
  auto waiting = pending->wait();
  co_return co_await std::move(waiting);
}

asio::awaitable<std::shared_ptr<MCPXPCClientSubscription>> LinkModuleRuntimeClient::subscribeStatus(
    MCPXPCClientSubscription::EventHandler handler, std::stop_token cancellation) {
  auto pending = std::make_shared<PendingOutcome<Subscription>>();
  // The handler moves to the heap; from here its deletion belongs to the module through
  // releaseEventHandler.
  const OperationHandle operation(
      module_, module_.client_subscribe_status(client_, &deliverEvent, &releaseEventHandler,
                                               new MCPXPCClientSubscription::EventHandler(std::move(handler)),
                                               &subscribeDone, Completion<Subscription>::start(pending, module_)));
  const std::stop_callback onStop(cancellation, [&operation] { operation.cancel(); });
  auto waiting = pending->wait();
  co_return co_await std::move(waiting);
}

MCPHelperRuntime::ClientFactory LinkModuleRuntimeClient::factory(Report report) {
  return [report]() -> std::shared_ptr<MCPHelperRuntimeClient> {
    // Each call makes a new client; loading is tried again on each call until it succeeds.
    return std::make_shared<LinkModuleRuntimeClient>(loadedModule(report), report);
  };
}

MCPHelperRuntime::AvailabilityProbe LinkModuleRuntimeClient::availabilityProbe(Report report) {
  return [report]() -> asio::awaitable<bool> {
    const orvane_link_module_table* module = nullptr;
    try {
      // A module that cannot be loaded answers false rather than throwing.
      module = &loadedModule(report);
    } catch (const LinkModuleError&) {
      co_return false;
    }
    auto pending = std::make_shared<PendingOutcome<bool>>();
    module->probe_availability(&probeDone, Completion<bool>::start(pending, *module));
    auto waiting = pending->wait();
    co_return co_await std::move(waiting);
  };
}

}  // namespace orvane
