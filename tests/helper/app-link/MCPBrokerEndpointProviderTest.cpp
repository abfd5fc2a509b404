// The helper's broker client against a fake broker that serves the broker
// protocol on the real IPC layer, in this process, at the broker's service
// name in a fresh runtime directory. Each test scripts what the broker does
// with the helper's connection and its one call.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "broker-vocabulary/MCPBrokerConstants.h"
#include "broker-vocabulary/MCPBrokerInterfaces.h"
#include "broker-vocabulary/MCPBrokerService.h"
#include "broker-vocabulary/MCPBrokerServiceExportedObject.h"
#include "helper/app-link/MCPBrokerEndpointProvider.h"
#include "helper/app-link/MCPXPCClientError.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/support/Executor.h"
#include "tests/support/Descriptors.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/WaitBound.h"

namespace orvane {
namespace {

using testing::kWaitBound;
using Endpoint = MCPBrokerService::Endpoint;
using Error = MCPXPCClientError;

// Set before any thread starts; the broker's address lives there.
[[maybe_unused]] const auto& kRuntimeDirectory = testing::processRuntimeDirectory();

// What the fake broker does with the next connections and calls.
enum class Answer {
  endpoint,           // the app's endpoint, no error
  endpointAndError,   // the app's endpoint beside an error object
  error,              // no endpoint, an error object with the script's code
  neither,            // no endpoint, no error
  undecodableError,   // no endpoint, an error object with code 7
  silence,            // keeps the reply and never answers on its own
  closeConnection,    // ends the connection when the call arrives
  refuseConnection,   // refuses the connection when it arrives
};

// The broker's shared state; also the service listener's delegate.
class FakeBrokerState final : public ipc::ListenerDelegate,
                              public std::enable_shared_from_this<FakeBrokerState> {
 public:
  explicit FakeBrokerState(std::shared_ptr<ipc::Listener> app) : app_(std::move(app)) {}

  void script(Answer answer, MCPBrokerErrorCode code) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    code_ = code;
  }

  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override;
  void answerCall(const std::weak_ptr<ipc::Connection>& connection, MCPBrokerService::EndpointReply reply);

  // Waits, within the bound, until the predicate holds over the state.
  template <class Predicate>
  bool waitUntil(Predicate predicate) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitBound, [&] { return predicate(*this); });
  }
  // The replies kept by silence, taken out.
  std::vector<MCPBrokerService::EndpointReply> takeHeldReplies() {
    std::lock_guard lock(mutex_);
    return std::exchange(held, {});
  }
  std::vector<std::weak_ptr<ipc::Connection>> connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  Endpoint appEndpoint() const { return app_->endpoint(); }

  // Read only inside waitUntil's predicate (under the lock).
  int accepted = 0;
  int ended = 0;
  std::vector<MCPBrokerService::EndpointReply> held;

 private:
  const std::shared_ptr<ipc::Listener> app_;
  std::mutex mutex_;  // guards answer_, code_, connections_ and the public counters and held
  std::condition_variable changed_;
  Answer answer_ = Answer::endpoint;
  MCPBrokerErrorCode code_ = MCPBrokerErrorCode::appNotRunning;
  std::vector<std::weak_ptr<ipc::Connection>> connections_;
};

// The broker protocol as served on one accepted connection.
class FakeBrokerService final : public MCPBrokerService {
 public:
  FakeBrokerService(std::shared_ptr<FakeBrokerState> state, std::weak_ptr<ipc::Connection> connection)
      : state_(std::move(state)), connection_(std::move(connection)) {}

  void registerAppEndpoint(Endpoint, ErrorReply reply) override { refuse(reply); }
  void unregisterAppEndpoint(ErrorReply reply) override { refuse(reply); }
  void currentAppEndpoint(EndpointReply reply) override { state_->answerCall(connection_, std::move(reply)); }

 private:
  static void refuse(const ErrorReply& reply) {
    reply(std::make_shared<const MCPBrokerXPCError>(MCPBrokerErrorCode::unauthorized));
  }

  const std::shared_ptr<FakeBrokerState> state_;
  const std::weak_ptr<ipc::Connection> connection_;
};

bool FakeBrokerState::shouldAcceptNewConnection(ipc::Listener&,
                                                const std::shared_ptr<ipc::Connection>& connection) {
  {
    std::lock_guard lock(mutex_);
    if (answer_ == Answer::refuseConnection) return false;
    ++accepted;
    connections_.push_back(connection);
  }
  connection->setExportedInterface(MCPBrokerInterfaces::service());
  connection->setExportedObject(std::make_shared<MCPBrokerServiceExportedObject>(
      std::make_shared<FakeBrokerService>(shared_from_this(), connection)));
  connection->setInvalidationHandler([state = shared_from_this()] {
    {
      std::lock_guard lock(state->mutex_);
      ++state->ended;
    }
    state->changed_.notify_all();
  });
  connection->activate();
  changed_.notify_all();
  return true;
}

void FakeBrokerState::answerCall(const std::weak_ptr<ipc::Connection>& connection,
                                 MCPBrokerService::EndpointReply reply) {
  Answer answer;
  MCPBrokerErrorCode code;
  {
    std::lock_guard lock(mutex_);
    answer = answer_;
    code = code_;
  }
  auto errorWith = [](MCPBrokerErrorCode errorCode) { return std::make_shared<const MCPBrokerXPCError>(errorCode); };
  switch (answer) {
    case Answer::endpoint:
      return reply(appEndpoint(), nullptr);
    case Answer::endpointAndError:
      return reply(appEndpoint(), errorWith(code));
    case Answer::error:
      return reply(nullptr, errorWith(code));
    case Answer::neither:
      return reply(nullptr, nullptr);
    case Answer::undecodableError:
      // Outside the four codes: the helper's side refuses to decode it.
      return reply(nullptr, errorWith(static_cast<MCPBrokerErrorCode>(7)));
    case Answer::silence: {
      {
        std::lock_guard lock(mutex_);
        held.push_back(std::move(reply));
      }
      return changed_.notify_all();
    }
    case Answer::closeConnection:
      if (auto open = connection.lock()) open->invalidate();
      return;
    case Answer::refuseConnection:
      return;
  }
}

// The broker's service listener and the app's anonymous listener whose
// endpoint it hands out; both end with the object.
class FakeBroker {
 public:
  explicit FakeBroker(Answer answer, MCPBrokerErrorCode code = MCPBrokerErrorCode::appNotRunning)
      : app_(ipc::Listener::anonymous()),
        state_(std::make_shared<FakeBrokerState>(app_)),
        listener_(ipc::Listener::service(MCPBrokerConstants::serviceName)) {
    state_->script(answer, code);
    app_->activate();
    listener_->setDelegate(state_);
    listener_->activate();
  }
  ~FakeBroker() {
    listener_->invalidate();
    for (const auto& connection : state_->connections()) {
      if (auto open = connection.lock()) open->invalidate();
    }
    app_->invalidate();
  }
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  FakeBrokerState& operator*() { return *state_; }
  FakeBrokerState* operator->() { return state_.get(); }

  // Every accepted connection has ended (the helper closed it, or the broker did).
  bool waitUntilAllEnded() {
    return state_->waitUntil([](const FakeBrokerState& s) { return s.ended == s.accepted; });
  }

 private:
  std::shared_ptr<ipc::Listener> app_;
  std::shared_ptr<FakeBrokerState> state_;
  std::shared_ptr<ipc::Listener> listener_;
};

// A lookup's result: the endpoint, the error, or nothing within the bound.
struct Outcome {
  Endpoint endpoint;
  std::optional<Error> error;
  bool finished = false;
};

std::string describe(const Outcome& outcome) {
  if (!outcome.finished) return "no outcome within the bound";
  if (outcome.error) return outcome.error->what();
  return outcome.endpoint ? "endpoint" : "null endpoint";
}

// "endpoint", or the error's own description.
std::string describe(const std::optional<Error>& expected) { return expected ? expected->what() : "endpoint"; }

Outcome outcomeOf(std::future<Endpoint>& future) {
  if (future.wait_for(kWaitBound) != std::future_status::ready) return {};
  try {
    return {future.get(), std::nullopt, true};
  } catch (const Error& error) {
    return {nullptr, error, true};
  }
}

std::future<Endpoint> startLookup(MCPBrokerEndpointProvider& provider) {
  return asio::co_spawn(support::sharedExecutor(), provider.currentEndpoint(), asio::use_future);
}

Outcome lookUp(MCPBrokerEndpointProvider& provider) {
  auto future = startLookup(provider);
  return outcomeOf(future);
}

// A lookup limit that no load reaches, for the tests that do not test it:
// far past the test's own bound on each wait.
constexpr MCPBrokerEndpointProvider::Limit kUnreachedLimit = std::chrono::minutes(10);

MCPBrokerEndpointProvider providerWithLimit(MCPBrokerEndpointProvider::Limit limit) {
  return MCPBrokerEndpointProvider(MCPBrokerEndpointProvider::defaultConnectionFactory(), limit);
}

TEST(MCPBrokerEndpointProviderTest, MapsEveryOutcomeAndLeavesNoConnectionOpen) {
  using Code = MCPBrokerErrorCode;
  struct Row {
    const char* name;
    Answer answer;
    Code code;
    std::optional<Error> expected;  // none: an endpoint
  };
  const Row rows[] = {
      {"endpoint", Answer::endpoint, Code::appNotRunning, std::nullopt},
      {"endpoint beside an error", Answer::endpointAndError, Code::unauthorized, std::nullopt},
      {"neither endpoint nor error", Answer::neither, Code::appNotRunning, Error::appNotRunning()},
      {"appNotRunning", Answer::error, Code::appNotRunning, Error::appNotRunning()},
      {"unauthorized", Answer::error, Code::unauthorized, Error::protocolViolation()},
      {"registrationConflict", Answer::error, Code::registrationConflict, Error::appNotRunning()},
      {"internalError", Answer::error, Code::internalError, Error::appNotRunning()},
      {"an error object that fails decoding", Answer::undecodableError, Code::appNotRunning, Error::appNotRunning()},
      {"the connection refused", Answer::refuseConnection, Code::appNotRunning, Error::appNotRunning()},
      {"the connection closed on the call", Answer::closeConnection, Code::appNotRunning, Error::appNotRunning()},
      {"never answers", Answer::silence, Code::appNotRunning, Error::appNotRunning()},
  };

  FakeBroker broker(Answer::endpoint);
  MCPBrokerEndpointProvider provider = providerWithLimit(kUnreachedLimit);
  // Only a broker that never answers is meant to meet the limit.
  MCPBrokerEndpointProvider cutOff;
  // The first lookup sets up what the process keeps for good (the shared
  // executor's reactor); the count starts after it.
  ASSERT_EQ(describe(lookUp(provider)), "endpoint");
  ASSERT_TRUE(broker.waitUntilAllEnded());
  const int descriptors = testing::openDescriptorCount();

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    broker->script(row.answer, row.code);
    Outcome outcome = lookUp(row.answer == Answer::silence ? cutOff : provider);
    EXPECT_EQ(describe(outcome), describe(row.expected));
    // Whatever the outcome, the broker sees the helper's connection end.
    EXPECT_TRUE(broker.waitUntilAllEnded());
    outcome.endpoint.reset();
    EXPECT_EQ(testing::settledDescriptorCount(descriptors), descriptors);
  }

  {
    SCOPED_TRACE("no broker listening");
    MCPBrokerEndpointProvider nobodyListens(
        [] { return ipc::Connection::create(std::string(MCPBrokerConstants::serviceName) + ".absent"); },
        kUnreachedLimit);
    EXPECT_EQ(describe(lookUp(nobodyListens)), describe(Error::appNotRunning()));
    EXPECT_EQ(testing::settledDescriptorCount(descriptors), descriptors);
  }
}

TEST(MCPBrokerEndpointProviderTest, ABrokerThatNeverAnswersIsCutOffAtTheLimitAndItsLateReplyIsDropped) {
  FakeBroker broker(Answer::silence);
  MCPBrokerEndpointProvider provider;
  const auto started = std::chrono::steady_clock::now();
  auto future = startLookup(provider);
  ASSERT_TRUE(broker->waitUntil([](const FakeBrokerState& s) { return s.held.size() == 1; }));

  const Outcome outcome = outcomeOf(future);
  EXPECT_GE(std::chrono::steady_clock::now() - started, MCPBrokerEndpointProvider::kLookupLimit);
  EXPECT_EQ(describe(outcome), describe(Error::appNotRunning()));
  // The helper closed its connection: the broker's side ends.
  EXPECT_TRUE(broker.waitUntilAllEnded());

  // The answer after the limit reaches nobody, and the next lookup gets its own.
  for (auto& reply : broker->takeHeldReplies()) reply(broker->appEndpoint(), nullptr);
  broker->script(Answer::error, MCPBrokerErrorCode::unauthorized);
  EXPECT_EQ(describe(lookUp(provider)), describe(Error::protocolViolation()));
  EXPECT_TRUE(broker.waitUntilAllEnded());
}

TEST(MCPBrokerEndpointProviderTest, ConcurrentLookupsUseTheirOwnConnectionsAndGetTheirOwnOutcomes) {
  FakeBroker broker(Answer::silence);
  MCPBrokerEndpointProvider provider = providerWithLimit(kUnreachedLimit);
  auto first = startLookup(provider);
  auto second = startLookup(provider);
  // Both calls wait at the broker at once, each on its own connection.
  ASSERT_TRUE(broker->waitUntil([](const FakeBrokerState& s) { return s.held.size() == 2; }));
  EXPECT_TRUE(broker->waitUntil([](const FakeBrokerState& s) { return s.accepted == 2; }));

  auto held = broker->takeHeldReplies();
  held[0](broker->appEndpoint(), nullptr);
  held[1](nullptr, std::make_shared<const MCPBrokerXPCError>(MCPBrokerErrorCode::unauthorized));

  std::vector<std::string> outcomes = {describe(outcomeOf(first)), describe(outcomeOf(second))};
  std::sort(outcomes.begin(), outcomes.end());
  std::vector<std::string> expected = {"endpoint", describe(Error::protocolViolation())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(outcomes, expected);
  EXPECT_TRUE(broker.waitUntilAllEnded());
}

// Looks the endpoint up from an actor's strand, as the runtime does; tells
// whether it got one, resumed on the strand and saw its own cancellation
// requested meanwhile.
struct CallerReport {
  bool gotEndpoint = false;
  bool resumedOnStrand = false;
  bool cancelledMeanwhile = false;
};

asio::awaitable<CallerReport> lookUpFromStrand(MCPBrokerEndpointProvider& provider,
                                               asio::strand<asio::any_io_executor> strand,
                                               std::stop_token cancellation) {
  auto lookup = provider.currentEndpoint();
  const Endpoint endpoint = co_await std::move(lookup);
  co_return CallerReport{endpoint != nullptr, strand.running_in_this_thread(), cancellation.stop_requested()};
}

TEST(MCPBrokerEndpointProviderTest, RunsOffTheCallersStrandAndOutlastsTheCallersCancellation) {
  FakeBroker broker(Answer::silence);
  auto strand = asio::make_strand(support::sharedExecutor());
  std::promise<bool> factoryOnStrand;
  MCPBrokerEndpointProvider provider(
      [&] {
        factoryOnStrand.set_value(strand.running_in_this_thread());
        return MCPBrokerEndpointProvider::defaultConnectionFactory()();
      },
      kUnreachedLimit);
  std::stop_source caller;
  auto report = asio::co_spawn(strand, lookUpFromStrand(provider, strand, caller.get_token()), asio::use_future);
  ASSERT_TRUE(broker->waitUntil([](const FakeBrokerState& s) { return s.held.size() == 1; }));
  EXPECT_FALSE(factoryOnStrand.get_future().get());

  caller.request_stop();
  for (auto& reply : broker->takeHeldReplies()) reply(broker->appEndpoint(), nullptr);

  ASSERT_EQ(report.wait_for(kWaitBound), std::future_status::ready);
  const CallerReport result = report.get();
  EXPECT_TRUE(result.gotEndpoint);
  EXPECT_TRUE(result.resumedOnStrand);
  EXPECT_TRUE(result.cancelledMeanwhile);
  EXPECT_TRUE(broker.waitUntilAllEnded());
}

}  // namespace
}  // namespace orvane
