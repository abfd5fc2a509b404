// Every descriptor is released on every path: thousands of connections,
// endpoint lookups and failed connects leave the process's count unchanged.
#include <gtest/gtest.h>

#include "tests/platform/ipc/TestSupport.h"

namespace orvane::ipc::testing {
namespace {

constexpr const char* kRendezvous = "rendezvous";

TEST(DescriptorCountTest, ThousandsOfConnectionsAndLookupsLeaveNoDescriptorBehind) {
  RuntimeDirectory runtime;
  auto slot = std::make_shared<EndpointSlot>();
  auto serverEvents = std::make_shared<Events>();
  auto rendezvous = Listener::service(kRendezvous);
  rendezvous->setDelegate(std::make_shared<TestDelegate>(slot, serverEvents));
  rendezvous->activate();
  auto anonymous = Listener::anonymous();
  anonymous->setDelegate(std::make_shared<TestDelegate>(slot, serverEvents));
  anonymous->activate();
  auto clientEvents = std::make_shared<Events>();

  auto open = [&](std::shared_ptr<Connection> connection) {
    connection->setInvalidationHandler([clientEvents] { clientEvents->add("invalidated"); });
    return activated(std::move(connection));
  };
  // One round: register the endpoint, look it up, connect through it, and
  // fail to reach a service nobody serves.
  auto round = [&] {
    auto service = open(Connection::create(kRendezvous));
    ASSERT_TRUE(std::holds_alternative<Values>(
        call(service, "registerEndpoint:withReply:", {anonymous->endpoint()})));
    const auto lookup = call(service, "fetchEndpoint:", {});
    ASSERT_TRUE(std::holds_alternative<Values>(lookup));
    auto direct = open(Connection::create(valueAs<ListenerEndpoint>(std::get<Values>(lookup).at(0))));
    ASSERT_EQ(describe(call(direct, "echo:withReply:", {std::make_shared<TestText>("x")})), "x");
    auto nowhere = open(Connection::create("nobody.serves.this"));
    service->invalidate();
    direct->invalidate();
  };

  // The first round creates what lives for the whole process (the shared
  // pool's reactor descriptors).
  round();
  ASSERT_TRUE(clientEvents->waitFor("invalidated", 3));
  ASSERT_TRUE(serverEvents->waitFor("invalidated", 2));
  {
    std::lock_guard lock(slot->mutex);
    slot->endpoint.reset();
  }
  const int before = openDescriptorCount();

  constexpr int kRounds = 1000;
  for (int i = 0; i < kRounds; ++i) {
    round();
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(clientEvents->waitFor("invalidated", 3 * (kRounds + 1)));
  ASSERT_TRUE(serverEvents->waitFor("invalidated", 2 * (kRounds + 1)));
  {
    std::lock_guard lock(slot->mutex);
    slot->endpoint.reset();
  }
  EXPECT_EQ(settledDescriptorCount(before), before);

  rendezvous->invalidate();
  anonymous->invalidate();
}

}  // namespace
}  // namespace orvane::ipc::testing
