// The registry's rules, the wire mapping of its errors, and what a connection
// object answers.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "broker/MCPBrokerConnection.h"
#include "broker/MCPBrokerListenerDelegate.h"
#include "broker/MCPBrokerRegistry.h"
#include "broker/MCPBrokerRegistryError.h"
#include "broker/MCPBrokerXPCErrorMapping.h"

namespace orvane {
namespace {

using Role = MCPBrokerPeerRole;
using Endpoint = MCPBrokerRegistry::Endpoint;
using ErrorCase = MCPBrokerRegistryError::Case;

// The endpoint wraps an empty descriptor. Only its pointer identity matters here, and it is never
// used for I/O.
Endpoint makeEndpoint() { return std::make_shared<const ipc::ListenerEndpoint>(ipc::detail::UniqueFd{}); }

// connectionEnded is driven through connectionInvalidated rather than a reply-carrying call.
enum class Operation { registerEndpoint, unregister, currentEndpoint, connectionEnded };
// Who holds the single endpoint slot before the operation. A filled slot is always seeded by an
// app-role registration.
enum class Slot { empty, ownedByCaller, ownedByOther };
// What the slot holds afterwards: nothing, the endpoint it held before, or the caller's new one.
enum class After { empty, unchanged, newEndpoint };

struct Row {
  Operation operation;
  Role role;
  Slot before;
  std::optional<ErrorCase> error;  // none: success
  After after;
};

const char* name(Operation operation) {
  switch (operation) {
    case Operation::registerEndpoint:
      return "register";
    case Operation::unregister:
      return "unregister";
    case Operation::currentEndpoint:
      return "current endpoint";
    case Operation::connectionEnded:
      return "connection ended";
  }
  return "?";
}

// Rules in the table: only an app may register or unregister, and only a helper may look up. An
// app may replace its own endpoint. An unregister by a non-owner is unauthorized even when the
// slot is empty. A helper's lookup of an empty slot gives appNotRunning. A connection's end clears
// the slot only when the caller owns it.
TEST(MCPBrokerRegistryTest, OutcomeTable) {
  using enum Operation;
  using enum Slot;
  const Row rows[] = {
      {registerEndpoint, Role::helper, empty, ErrorCase::unauthorized, After::empty},
      {registerEndpoint, Role::helper, ownedByOther, ErrorCase::unauthorized, After::unchanged},
      {registerEndpoint, Role::app, empty, std::nullopt, After::newEndpoint},
      {registerEndpoint, Role::app, ownedByCaller, std::nullopt, After::newEndpoint},
      {registerEndpoint, Role::app, ownedByOther, ErrorCase::registrationConflict, After::unchanged},
      {unregister, Role::helper, empty, ErrorCase::unauthorized, After::empty},
      {unregister, Role::helper, ownedByCaller, ErrorCase::unauthorized, After::unchanged},
      {unregister, Role::app, ownedByCaller, std::nullopt, After::empty},
      {unregister, Role::app, empty, ErrorCase::unauthorized, After::empty},
      {unregister, Role::app, ownedByOther, ErrorCase::unauthorized, After::unchanged},
      {currentEndpoint, Role::app, ownedByCaller, ErrorCase::unauthorized, After::unchanged},
      {currentEndpoint, Role::app, empty, ErrorCase::unauthorized, After::empty},
      {currentEndpoint, Role::helper, ownedByOther, std::nullopt, After::unchanged},
      {currentEndpoint, Role::helper, empty, ErrorCase::appNotRunning, After::empty},
      {connectionEnded, Role::app, ownedByCaller, std::nullopt, After::empty},
      {connectionEnded, Role::helper, ownedByOther, std::nullopt, After::unchanged},
      {connectionEnded, Role::app, empty, std::nullopt, After::empty},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << name(row.operation) << " by " << (row.role == Role::app ? "app" : "helper")
                                    << ", slot " << static_cast<int>(row.before));
    // A fresh registry for each row keeps one row's slot from leaking into the next.
    MCPBrokerRegistry registry;
    const auto caller = support::Uuid::random();
    const auto other = support::Uuid::random();
    const Endpoint before = makeEndpoint();
    const Endpoint offered = makeEndpoint();
    if (row.before != Slot::empty) {
      registry.registerEndpoint(before, row.before == Slot::ownedByCaller ? caller : other, Role::app);
    }

    std::optional<ErrorCase> error;
    Endpoint returned;
    // Only registry errors are caught; any other exception escapes and fails the test.
    try {
      switch (row.operation) {
        case Operation::registerEndpoint:
          registry.registerEndpoint(offered, caller, row.role);
          break;
        case Operation::unregister:
          registry.unregister(caller, row.role);
          break;
        case Operation::currentEndpoint:
          returned = registry.currentEndpoint(row.role);
          break;
        case Operation::connectionEnded:
          registry.connectionInvalidated(caller);
          break;
      }
    } catch (const MCPBrokerRegistryError& thrown) {
      error = thrown.kind();
    }
    EXPECT_EQ(error, row.error);
    // A successful lookup must hand back the seeded endpoint, not the offered one.
    if (row.operation == Operation::currentEndpoint && !row.error) {
      EXPECT_EQ(returned, before);
    }

    // The slot is inspected through a helper lookup. On an empty slot this throws appNotRunning
    // and held stays null, which is what After::empty checks.
    Endpoint held;
    try {
      held = registry.currentEndpoint(Role::helper);
    } catch (const MCPBrokerRegistryError& thrown) {
      EXPECT_EQ(thrown.kind(), ErrorCase::appNotRunning);
    }
    switch (row.after) {
      case After::empty:
        EXPECT_EQ(held, nullptr);
        break;
      case After::unchanged:
        EXPECT_EQ(held, before);
        break;
      case After::newEndpoint:
        EXPECT_EQ(held, offered);
        break;
    }
  }
}

TEST(MCPBrokerRegistryTest, AfterTheOwnerEndsAnotherAppMayRegister) {
  MCPBrokerRegistry registry;
  const auto first = support::Uuid::random();
  const auto second = support::Uuid::random();
  registry.registerEndpoint(makeEndpoint(), first, Role::app);
  // While the first app owns the slot, a second app gets a registration conflict.
  EXPECT_THROW(registry.registerEndpoint(makeEndpoint(), second, Role::app), MCPBrokerRegistryError);
  // Ending the owner's connection frees the slot for the second app.
  registry.connectionInvalidated(first);
  const auto endpoint = makeEndpoint();
  registry.registerEndpoint(endpoint, second, Role::app);
  EXPECT_EQ(registry.currentEndpoint(Role::helper), endpoint);
}

// The barrier releases both threads together, and 200 rounds vary the interleaving. Exactly one
// win and one registrationConflict per round means the empty check and the store act as one step.
TEST(MCPBrokerRegistryTest, OfTwoAppsRacingForAnEmptySlotExactlyOneWins) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    MCPBrokerRegistry registry;
    const Endpoint endpoints[] = {makeEndpoint(), makeEndpoint()};
    std::atomic<int> wins{0};
    std::atomic<int> conflicts{0};
    std::barrier start(2);
    std::vector<std::thread> apps;
    for (const auto& endpoint : endpoints) {
      apps.emplace_back([&, endpoint] {
        const auto identifier = support::Uuid::random();
        start.arrive_and_wait();
        try {
          registry.registerEndpoint(endpoint, identifier, Role::app);
          wins.fetch_add(1);
        } catch (const MCPBrokerRegistryError& error) {
          // Any other error kind counts as neither outcome, so the assertions below would fail.
          if (error.kind() == ErrorCase::registrationConflict) conflicts.fetch_add(1);
        }
      });
    }
    for (auto& app : apps) app.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    ASSERT_EQ(conflicts.load(), 1) << "round " << round;
    const auto held = registry.currentEndpoint(Role::helper);
    EXPECT_TRUE(held == endpoints[0] || held == endpoints[1]);
  }
}

TEST(BrokerXPCErrorTest, RegistryErrorsKeepTheirCaseAndEverythingElseIsInternal) {
  const struct {
    std::exception_ptr thrown;
    MCPBrokerErrorCode code;
  } cases[] = {
      {std::make_exception_ptr(MCPBrokerRegistryError::appNotRunning()), MCPBrokerErrorCode::appNotRunning},
      {std::make_exception_ptr(MCPBrokerRegistryError::unauthorized()), MCPBrokerErrorCode::unauthorized},
      {std::make_exception_ptr(MCPBrokerRegistryError::registrationConflict()),
       MCPBrokerErrorCode::registrationConflict},
      {std::make_exception_ptr(std::runtime_error("anything")), MCPBrokerErrorCode::internalError},
      {std::make_exception_ptr(42), MCPBrokerErrorCode::internalError},
  };
  // brokerXPCError turns any captured exception into a wire error. Registry errors keep their
  // case, and a runtime_error or a thrown int become internalError.
  for (const auto& c : cases) EXPECT_EQ(brokerXPCError(c.thrown)->code(), c.code);
}

// One reply per call, carrying the registry's outcome as a wire error.
TEST(MCPBrokerConnectionTest, AnswersEachCallOnceWithTheRegistryOutcome) {
  auto registry = std::make_shared<MCPBrokerRegistry>();
  MCPBrokerConnection app(support::Uuid::random(), Role::app, registry);
  MCPBrokerConnection otherApp(support::Uuid::random(), Role::app, registry);
  MCPBrokerConnection helper(support::Uuid::random(), Role::helper, registry);

  std::vector<std::optional<MCPBrokerErrorCode>> replies;
  auto record = [&](MCPBrokerService::Error error) {
    replies.push_back(error ? std::optional(error->code()) : std::nullopt);
  };
  Endpoint lookedUp;
  auto recordLookup = [&](MCPBrokerService::Endpoint endpoint, MCPBrokerService::Error error) {
    // Each lookup reply must carry exactly one of endpoint and error.
    EXPECT_TRUE(!endpoint != !error) << "exactly one of endpoint and error";
    lookedUp = endpoint;
    replies.push_back(error ? std::optional(error->code()) : std::nullopt);
  };

  const auto endpoint = makeEndpoint();
  // Trace: a lookup before any registration gives appNotRunning. Then app registers (ok), otherApp
  // conflicts, otherApp's unregister and helper's register are unauthorized, and app's lookup is
  // unauthorized. The next helper lookup succeeds.
  helper.currentAppEndpoint(recordLookup);
  app.registerAppEndpoint(endpoint, record);
  otherApp.registerAppEndpoint(makeEndpoint(), record);
  otherApp.unregisterAppEndpoint(record);
  helper.registerAppEndpoint(makeEndpoint(), record);
  app.currentAppEndpoint(recordLookup);
  helper.currentAppEndpoint(recordLookup);
  EXPECT_EQ(lookedUp, endpoint);
  // Invalidation sends no reply; since otherApp owns nothing, the next lookup still succeeds.
  otherApp.connectionInvalidated();
  helper.currentAppEndpoint(recordLookup);
  // The owner's end clears the slot, so the last lookup gives appNotRunning.
  app.connectionInvalidated();
  helper.currentAppEndpoint(recordLookup);

  using C = MCPBrokerErrorCode;
  // Nine replies for the nine calls; the two invalidations add none.
  const std::vector<std::optional<C>> expected = {
      C::appNotRunning, std::nullopt, C::registrationConflict, C::unauthorized, C::unauthorized,
      C::unauthorized,  std::nullopt, std::nullopt,            C::appNotRunning};
  EXPECT_EQ(replies, expected);
}

TEST(MCPBrokerListenerDelegateTest, LossHandlerOfAGoneConnectionObjectTouchesNothing) {
  auto registry = std::make_shared<MCPBrokerRegistry>();
  const auto owner = support::Uuid::random();
  const auto endpoint = makeEndpoint();
  registry->registerEndpoint(endpoint, owner, Role::app);
  // The object is destroyed at the end of the block, so this weak pointer has expired by the time
  // the handler gets it.
  std::weak_ptr<MCPBrokerConnection> gone;
  {
    auto object = std::make_shared<MCPBrokerConnection>(support::Uuid::random(), Role::app, registry);
    gone = object;
  }
  MCPBrokerListenerDelegate::connectionLossHandler(gone);
  // The handler had no live object to act on, so the slot keeps its endpoint.
  EXPECT_EQ(registry->currentEndpoint(Role::helper), endpoint);

  // A live object carrying the owner's identifier makes the handler clear the slot, and the lookup
  // then throws.
  auto ownerObject = std::make_shared<MCPBrokerConnection>(owner, Role::app, registry);
  MCPBrokerListenerDelegate::connectionLossHandler(ownerObject);
  EXPECT_THROW(registry->currentEndpoint(Role::helper), MCPBrokerRegistryError);
}

}  // namespace
}  // namespace orvane
