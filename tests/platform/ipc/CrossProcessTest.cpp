// Connections between real processes: the peer program serves, calls, or
// holds an anonymous listener whose endpoint travels inside messages.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "platform/ipc/ServiceAddress.h"
#include "tests/platform/ipc/TestSupport.h"

namespace orvane::ipc::testing {
namespace {

// Service name served by the peer processes started with "serve".
constexpr const char* kService = "peer.service";
// Service in this process where a peer's anonymous listener registers its endpoint.
constexpr const char* kRendezvous = "rendezvous";

// Match describe() of a ConnectionError, "error " followed by the numeric code.
const std::string kInvalidated =
    "error " + std::to_string(static_cast<int>(ConnectionErrorCode::invalidated));
const std::string kInterrupted =
    "error " + std::to_string(static_cast<int>(ConnectionErrorCode::interrupted));

// The three numbers a calling peer prints after the tag "identity".
struct IdentityLine {
  long serverPid = 0;
  long peerPid = 0;
  long peerUid = 0;
};

// Returns nullopt for a missing line, a tag other than "identity", or fewer than three integers;
// extra words are ignored. For example, "identity 100 200 1000" gives serverPid 100, peerPid 200
// and peerUid 1000.
std::optional<IdentityLine> parseIdentity(const std::optional<std::string>& line) {
  if (!line) return std::nullopt;
  std::istringstream words(*line);
  std::string tag;
  IdentityLine identity;
  if (!(words >> tag >> identity.serverPid >> identity.peerPid >> identity.peerUid) ||
      tag != "identity") {
    return std::nullopt;
  }
  return identity;
}

// Starts a serving peer and waits until it serves.
std::unique_ptr<PeerProcess> startServing(std::vector<std::string> arguments) {
  // Uses EXPECT rather than ASSERT because the function returns a value. rfind at position 0
  // checks for the "ready " prefix.
  auto peer = std::make_unique<PeerProcess>(PeerOptions{std::move(arguments)});
  const auto line = peer->readLine();
  EXPECT_TRUE(line && line->rfind("ready ", 0) == 0) << (line ? *line : "no line");
  return peer;
}

// Returns null when the call ends in an error rather than values; otherwise it converts the first
// returned value.
std::shared_ptr<const TestIdentity> identify(const std::shared_ptr<Connection>& connection) {
  const auto result = call(connection, "identify:", {});
  const auto* values = std::get_if<Values>(&result);
  return values ? valueAs<TestIdentity>(values->at(0)) : nullptr;
}

class CrossProcessTest : public ::testing::Test {
 protected:
  // Each test gets its own runtime directory, so service sockets never outlive a test.
  RuntimeDirectory runtime_;
};

TEST_F(CrossProcessTest, RequestAndReplyThroughAServiceListener) {
  auto server = startServing({"serve", kService});
  auto connection = activated(Connection::create(kService));

  EXPECT_EQ(describe(call(connection, "echo:withReply:", {std::make_shared<TestText>("hello")})),
            "hello");
  const auto identity = identify(connection);
  ASSERT_TRUE(identity);
  // The server reports this process's pid and user as it sees them on its end of the connection.
  EXPECT_EQ(identity->serverPid, server->pid());
  EXPECT_EQ(identity->peerPid, ::getpid());
  EXPECT_EQ(identity->peerUid, static_cast<std::int64_t>(::geteuid()));
  // The peer made its listening socket itself.
  EXPECT_EQ(connection->processIdentifier(), server->pid());
  EXPECT_EQ(connection->effectiveUserIdentifier(), ::geteuid());
  connection->invalidate();
}

TEST_F(CrossProcessTest, AcceptingSideSeesTheCallersUser) {
  auto sharedEvents = std::make_shared<Events>();
  auto listener = Listener::service(kService);
  listener->setDelegate(std::make_shared<TestDelegate>(std::make_shared<EndpointSlot>(), sharedEvents));
  listener->activate();
  // The unprivileged caller needs write access to the socket.
  ::chmod(serviceAddress(kService)->c_str(), 0777);

  // As root, the caller runs as a different user, so the user check cannot pass merely because
  // both sides share one. Otherwise the caller runs as this process's user.
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  PeerOptions options{{"call-service", kService}};
  if (root) options.user = user;
  PeerProcess caller(options);
  const auto identity = parseIdentity(caller.readLine());
  ASSERT_TRUE(identity);
  // The listener is in this process, so the identity's server pid is this process's own.
  EXPECT_EQ(identity->serverPid, ::getpid());
  EXPECT_EQ(identity->peerPid, caller.pid());
  EXPECT_EQ(identity->peerUid, static_cast<long>(user));
  listener->invalidate();
}

// A rendezvous service in this process where an anonymous listener in a peer
// registers its endpoint, as the app does with the broker.
class EndpointTest : public CrossProcessTest {
 protected:
  // The rendezvous must be listening before the owner peer starts, because that peer registers its
  // anonymous listener's endpoint there.
  void SetUp() override {
    rendezvous_ = Listener::service(kRendezvous);
    rendezvous_->setDelegate(std::make_shared<TestDelegate>(slot_, std::make_shared<Events>()));
    rendezvous_->activate();
    owner_ = startServing({"anonymous", kRendezvous});
  }
  // Only the rendezvous is invalidated here; the owner peer goes with the fixture.
  void TearDown() override { rendezvous_->invalidate(); }

  // Reads the endpoint under the slot's mutex, which guards it.
  std::shared_ptr<const ListenerEndpoint> registered() {
    std::lock_guard lock(slot_->mutex);
    return slot_->endpoint;
  }

  std::shared_ptr<EndpointSlot> slot_ = std::make_shared<EndpointSlot>();
  std::shared_ptr<Listener> rendezvous_;
  std::unique_ptr<PeerProcess> owner_;
};

TEST_F(EndpointTest, ThirdPartyConnectsThroughAnEndpointItReceived) {
  PeerProcess caller(PeerOptions{{"call-endpoint", kRendezvous}});
  const auto identity = parseIdentity(caller.readLine());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->serverPid, owner_->pid());
  EXPECT_EQ(identity->peerPid, caller.pid()) << "the listener must see the connecting process";

  // This process holds a copy too: its connection reaches the same listener,
  // and reports the listener's process as its peer.
  auto connection = activated(Connection::create(registered()));
  const auto ownIdentity = identify(connection);
  ASSERT_TRUE(ownIdentity);
  EXPECT_EQ(ownIdentity->serverPid, owner_->pid());
  EXPECT_EQ(ownIdentity->peerPid, ::getpid());
  EXPECT_EQ(connection->processIdentifier(), owner_->pid());
  connection->invalidate();
}

// With the listener's process gone, connecting through its endpoint ends in invalidation; there is
// nothing to reconnect to.
TEST_F(EndpointTest, ConnectingAfterTheListenersProcessEndedFails) {
  const auto endpoint = registered();
  ASSERT_TRUE(endpoint);
  owner_->kill();

  auto connection = Connection::create(endpoint);
  auto ends = std::make_shared<Events>();
  connection->setInvalidationHandler([ends] { ends->add("invalidated"); });
  activated(connection);
  EXPECT_EQ(describe(call(connection, "identify:", {})), kInvalidated);
  EXPECT_TRUE(ends->waitFor("invalidated", 1));
}

// Peer death with several calls in flight: each call's error handler runs
// exactly once, with the kind's error, and the kind's handler runs.
struct DeathCase {
  const char* name;
  friend void PrintTo(const DeathCase& row, std::ostream* out) { *out << row.name; }
  // Chooses the connection kind: through the registered endpoint (owned by `owner_`), or to a
  // freshly started service peer.
  bool throughEndpoint;
  std::string expectedError;
  std::string expectedHandler;
};

class PeerDeathTest : public EndpointTest, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(PeerDeathTest, FailsEveryWaitingMessageExactlyOnce) {
  const auto& row = GetParam();
  std::unique_ptr<PeerProcess> serviceServer;
  std::shared_ptr<Connection> connection;
  // Points at whichever peer serves this row's connection; both outlive the test body.
  PeerProcess* server;
  if (row.throughEndpoint) {
    connection = Connection::create(registered());
    server = owner_.get();
  } else {
    serviceServer = startServing({"serve", kService});
    connection = Connection::create(kService);
    server = serviceServer.get();
  }
  auto events = std::make_shared<Events>();
  connection->setInvalidationHandler([events] { events->add("invalidated"); });
  connection->setInterruptionHandler([events] { events->add("interrupted"); });
  activated(connection);

  constexpr int kInFlight = 5;
  // One string per call. Each error appends "text;", so a second report for the same call would
  // show up doubled.
  auto errors = std::make_shared<std::vector<std::string>>(kInFlight);
  for (int i = 0; i < kInFlight; ++i) {
    connection
        ->remoteObjectProxy([events, errors, i](const ConnectionError& error) {
          (*errors)[i] += describe(error) + ";";
          events->add("error");
        })
        .invoke("hold:withReply:", {std::make_shared<TestText>("wait")},
                [events](Values) { events->add("reply"); });
  }
  // Handled in order: once this is answered, the peer holds all of them.
  ASSERT_TRUE(identify(connection));
  // The kill comes only after identify: has returned, so all five held calls are waiting when the
  // peer dies.
  server->kill();

  // Waits for all five errors and for the row's handler, then invalidates, so the counts below
  // include anything late.
  ASSERT_TRUE(events->waitFor("error", kInFlight));
  ASSERT_TRUE(events->waitFor(row.expectedHandler, 1));
  connection->invalidate();
  ASSERT_TRUE(events->waitFor("invalidated", 1));
  for (int i = 0; i < kInFlight; ++i) EXPECT_EQ((*errors)[i], row.expectedError + ";") << i;
  EXPECT_EQ(events->count("error"), kInFlight);
  EXPECT_EQ(events->count("reply"), 0);
  // Only the service connection reports an interruption; the endpoint connection goes straight to
  // invalidation.
  EXPECT_EQ(events->count("interrupted"), row.throughEndpoint ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PeerDeathTest,
    ::testing::Values(DeathCase{"ServiceConnectionIsInterrupted", false, kInterrupted, "interrupted"},
                      DeathCase{"EndpointConnectionIsInvalidated", true, kInvalidated, "invalidated"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrossProcessTest, ServiceConnectionReconnectsAfterInterruption) {
  auto first = startServing({"serve", kService});
  auto connection = Connection::create(kService);
  auto events = std::make_shared<Events>();
  connection->setInterruptionHandler([events] { events->add("interrupted"); });
  connection->setInvalidationHandler([events] { events->add("invalidated"); });
  activated(connection);
  ASSERT_TRUE(identify(connection));
  // Killing the first server interrupts the connection but does not end it.
  first->kill();
  ASSERT_TRUE(events->waitFor("interrupted", 1));

  // The dead peer left its socket behind; a new one replaces it, and the
  // next message reaches it.
  auto second = startServing({"serve", kService});
  // This call connects again and reaches the second server.
  const auto identity = identify(connection);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->serverPid, second->pid());
  EXPECT_EQ(connection->processIdentifier(), second->pid());

  // With the second server killed too, the interruption count reaches two.
  second->kill();
  ASSERT_TRUE(events->waitFor("interrupted", 2));
  // Nobody serves any more: the reconnect fails and ends the connection.
  EXPECT_EQ(describe(call(connection, "identify:", {})), kInvalidated);
  // The failed reconnect leaves the connection invalidated.
  EXPECT_TRUE(events->waitFor("invalidated", 1));
}

}  // namespace
}  // namespace orvane::ipc::testing
