// Connections within one process over the real sockets: what a proxy sends,
// how replies are answered, and how a connection ends.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <sys/socket.h>

#include <future>
#include <mutex>

#include "platform/ipc/ServiceAddress.h"
#include "platform/ipc/detail/Message.h"
#include "platform/support/Executor.h"
#include "tests/platform/ipc/TestSupport.h"

namespace orvane::ipc::testing {
namespace {

using nlohmann::json;

constexpr const char* kService = "test.service";

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = Listener::service(kService);
    listener_->setDelegate(std::make_shared<TestDelegate>(std::make_shared<EndpointSlot>(), events_));
    listener_->activate();
  }
  void TearDown() override { listener_->invalidate(); }

  std::shared_ptr<Connection> connect() { return activated(Connection::create(kService)); }

  RuntimeDirectory runtime_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::shared_ptr<Listener> listener_;
};

// A class that cannot be archived: it writes a reserved key.
class Unarchivable final : public Archivable {
 public:
  std::string_view archiveClassName() const override { return "Unarchivable"; }
  void encode(Coder& coder) const override { coder.encodeInteger("$class", 1); }
};

struct SendCase {
  const char* name;
  friend void PrintTo(const SendCase& row, std::ostream* out) { *out << row.name; }
  std::string selector;
  Values arguments;
  bool withReplyCallback;
  std::string expected;  // describe() of the outcome
};

class ProxyTest : public ConnectionTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(ProxyTest, SendsOnlyWhatTheRemoteInterfaceAllows) {
  const auto& row = GetParam();
  auto connection = connect();
  auto proxy = connection->remoteObjectProxy(nullptr);
  EXPECT_TRUE(proxy.conformsTo(kTestProtocol));
  EXPECT_FALSE(proxy.conformsTo("OtherService"));

  std::promise<std::string> outcome;
  auto settled = std::make_shared<std::once_flag>();
  auto settle = [&outcome, settled](std::string text) {
    std::call_once(*settled, [&] { outcome.set_value(std::move(text)); });
  };
  ReplyCallback reply;
  if (row.withReplyCallback) reply = [settle](Values values) { settle(describe(values)); };
  connection->remoteObjectProxy([settle](const ConnectionError& error) { settle(describe(error)); })
      .invoke(row.selector, row.arguments, reply);
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(kGenerousBound), std::future_status::ready);
  EXPECT_EQ(future.get(), row.expected);
  connection->invalidate();
}

const std::string kMessageInvalid =
    "error " + std::to_string(static_cast<int>(ConnectionErrorCode::messageInvalid));

INSTANTIATE_TEST_SUITE_P(
    Messages, ProxyTest,
    ::testing::Values(
        SendCase{"Allowed", "echo:withReply:", {std::make_shared<TestText>("hello")}, true, "hello"},
        SendCase{"SelectorNotInInterface", "shout:", {}, true, kMessageInvalid},
        SendCase{"TooFewArguments", "echo:withReply:", {}, true, kMessageInvalid},
        SendCase{"ReplyCallbackMissing", "echo:withReply:", {std::make_shared<TestText>("x")}, false,
                 kMessageInvalid},
        SendCase{"ReplyCallbackForOneWay", "notify:", {std::make_shared<TestText>("x")}, true,
                 kMessageInvalid},
        SendCase{"ArgumentCannotBeArchived", "echo:withReply:", {std::make_shared<Unarchivable>()},
                 true, kMessageInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, ProxyWithoutRemoteInterfaceConformsToNothing) {
  auto connection = Connection::create(kService);
  connection->activate();
  auto proxy = connection->remoteObjectProxy(nullptr);
  EXPECT_FALSE(proxy.conformsTo(kTestProtocol));
  EXPECT_EQ(describe(call(connection, "identify:", {})), kMessageInvalid);
  connection->invalidate();
}

TEST_F(ConnectionTest, ReplyFunctionCalledTwiceSendsOneReply) {
  auto raw = rawConnect(*serviceAddress(kService));
  rawSend(raw.get(), detail::encodeInvocation(1, "replyTwice:", {}, true).bytes);
  rawSend(raw.get(),
          detail::encodeInvocation(2, "echo:withReply:", {std::make_shared<TestText>("after")}, true).bytes);

  // Messages of one connection are handled in order, so a second reply to
  // the first call would arrive before the echo's.
  std::vector<std::uint64_t> sequences;
  for (int i = 0; i < 2; ++i) {
    const auto packet = rawReceive(raw.get());
    ASSERT_FALSE(packet.closed);
    const auto message = detail::parseMessage(packet.bytes);
    ASSERT_TRUE(message);
    sequences.push_back(std::get<detail::IncomingReply>(*message).sequence);
  }
  EXPECT_EQ(sequences, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(ConnectionTest, InvalidateEndsTheConnectionOnceOnBothSides) {
  auto connection = connect();
  auto invalidations = std::make_shared<Events>();
  connection->setInvalidationHandler([invalidations] { invalidations->add("invalidated"); });
  connection->setInterruptionHandler([invalidations] { invalidations->add("interrupted"); });
  ASSERT_EQ(describe(call(connection, "echo:withReply:", {std::make_shared<TestText>("hi")})), "hi");

  connection->invalidate();
  connection->invalidate();
  ASSERT_TRUE(invalidations->waitFor("invalidated", 1));
  ASSERT_TRUE(events_->waitFor("invalidated", 1)) << "the accepting side was not invalidated";
  // Callbacks run in order on the connection's strand: once this error is
  // reported, a second invalidation would already have run.
  EXPECT_EQ(describe(call(connection, "echo:withReply:", {std::make_shared<TestText>("late")})),
            "error " + std::to_string(static_cast<int>(ConnectionErrorCode::invalidated)));
  EXPECT_EQ(invalidations->count("invalidated"), 1);
  EXPECT_EQ(invalidations->count("interrupted"), 0);
}

TEST_F(ConnectionTest, ServiceWithoutListenerIsInvalidated) {
  auto connection = Connection::create("nobody.listens.here");
  auto ends = std::make_shared<Events>();
  connection->setRemoteObjectInterface(testServiceInterface());
  connection->setInvalidationHandler([ends] { ends->add("invalidated"); });
  connection->setInterruptionHandler([ends] { ends->add("interrupted"); });
  connection->activate();
  EXPECT_EQ(describe(call(connection, "identify:", {})),
            "error " + std::to_string(static_cast<int>(ConnectionErrorCode::invalidated)));
  EXPECT_TRUE(ends->waitFor("invalidated", 1));
  EXPECT_EQ(ends->count("interrupted"), 0);
}

// Answers echo: at once and keeps the reply function of hold: for the test.
class HoldingServer final : public ExportedObject {
 public:
  void handle(std::string_view selector, Values arguments, ReplyFunction reply) override {
    if (selector == "hold:withReply:") {
      held.set_value(reply);
    } else if (selector == "echo:withReply:") {
      reply({arguments.at(0)});
    }
  }
  std::promise<ReplyFunction> held;
};

TEST(ServiceReconnectTest, ReplyToTheFormerPeerNeverReachesItsSuccessor) {
  RuntimeDirectory runtime;
  auto server = rawBind(*serviceAddress(kService), true);
  auto connection = Connection::create(kService);
  auto exported = std::make_shared<HoldingServer>();
  auto heldReply = exported->held.get_future();
  auto events = std::make_shared<Events>();
  connection->setExportedInterface(testServiceInterface());
  connection->setExportedObject(exported);
  connection->setInterruptionHandler([events] { events->add("interrupted"); });
  activated(connection);

  auto former = rawAccept(server.get());
  rawSend(former.get(),
          detail::encodeInvocation(5, "hold:withReply:", {std::make_shared<TestText>("x")}, true).bytes);
  ASSERT_EQ(heldReply.wait_for(kGenerousBound), std::future_status::ready);
  former.reset();
  ASSERT_TRUE(events->waitFor("interrupted", 1));

  // The next message reconnects; the successor then calls the client.
  connection->remoteObjectProxy(nullptr).invoke("notify:", {std::make_shared<TestText>("back")});
  auto successor = rawAccept(server.get());
  ASSERT_FALSE(rawReceive(successor.get()).closed);
  heldReply.get()({std::make_shared<TestText>("late")});
  rawSend(successor.get(),
          detail::encodeInvocation(6, "echo:withReply:", {std::make_shared<TestText>("y")}, true).bytes);

  const auto packet = rawReceive(successor.get());
  ASSERT_FALSE(packet.closed);
  const auto message = detail::parseMessage(packet.bytes);
  ASSERT_TRUE(message);
  EXPECT_EQ(std::get<detail::IncomingReply>(*message).sequence, 6u)
      << "the former peer's reply went to its successor";
  connection->invalidate();
}

// Signals when the handler that owns it is released.
struct ReleaseSignal {
  std::shared_ptr<std::promise<void>> released = std::make_shared<std::promise<void>>();
  ~ReleaseSignal() {
    if (released) released->set_value();
  }
  ReleaseSignal() = default;
  ReleaseSignal(ReleaseSignal&& other) noexcept : released(std::move(other.released)) {}
};

TEST_F(ConnectionTest, UserMayDropTheConnectionInsideItsCallbacks) {
  auto connection = connect();
  auto signal = std::make_shared<ReleaseSignal>();
  auto released = signal->released->get_future();
  connection->setInvalidationHandler([signal] {});
  signal.reset();

  std::promise<void> replied;
  // The reply callback holds the only user reference, ends the connection and
  // drops it; the layer must keep itself alive until its callbacks are done.
  connection->remoteObjectProxy(nullptr).invoke(
      "echo:withReply:", {std::make_shared<TestText>("bye")},
      [holder = std::make_shared<std::shared_ptr<Connection>>(connection), &replied](Values) mutable {
        auto last = std::move(*holder);
        last->invalidate();
        replied.set_value();
      });
  connection.reset();
  ASSERT_EQ(replied.get_future().wait_for(kGenerousBound), std::future_status::ready);
  EXPECT_EQ(released.wait_for(kGenerousBound), std::future_status::ready)
      << "the invalidation handler was never run and released";
}


// A service connection to a raw peer that the test plays.
struct RawServiceLink {
  RuntimeDirectory runtime;
  UniqueFd server = rawBind(*serviceAddress(kService), true);
  std::shared_ptr<Connection> connection = Connection::create(kService);
  UniqueFd peer;

  RawServiceLink() { connection->setRemoteObjectInterface(testServiceInterface()); }
  ~RawServiceLink() { connection->invalidate(); }

  void notify(const std::string& text, ErrorHandler onError = nullptr) {
    connection->remoteObjectProxy(std::move(onError)).invoke("notify:", {std::make_shared<TestText>(text)});
  }
  // The text of the next notify: the peer receives; "closed" at the end.
  std::string nextText() {
    const auto packet = rawReceive(peer.get());
    if (packet.closed) return "closed";
    const auto message = detail::parseMessage(packet.bytes);
    if (!message) return "unparsable";
    const auto* invocation = std::get_if<detail::IncomingInvocation>(&*message);
    if (!invocation) return "not an invocation";
    return invocation->arguments.at(0).at("text").get<std::string>();
  }
};

// Runs `work` on a thread of the shared pool and waits for it.
void onPoolThread(const std::function<void()>& work) {
  std::promise<void> done;
  asio::post(support::sharedExecutor(), [&] {
    work();
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(kGenerousBound), std::future_status::ready);
}

// Messages go out at once from a pool thread while the strand is free, and
// wait their turn otherwise: either way, one sender's messages keep its order.
TEST(SendOrderTest, OneSendersMessagesLeaveInTheOrderSent) {
  constexpr int kMessages = 40;
  const struct {
    const char* name;
    // Sends texts 0 to kMessages - 1 through send(text); activate() starts the link.
    std::function<void(const std::function<void(int)>& send, const std::function<void()>& activate)> run;
  } rows[] = {
      {"from a thread outside the pool",
       [](const auto& send, const auto& activate) {
         activate();
         for (int i = 0; i < kMessages; ++i) send(i);
       }},
      {"from a pool thread",
       [](const auto& send, const auto& activate) {
         activate();
         onPoolThread([&] {
           for (int i = 0; i < kMessages; ++i) send(i);
         });
       }},
      {"queued before activation, then from a pool thread",
       [](const auto& send, const auto& activate) {
         for (int i = 0; i < kMessages / 2; ++i) send(i);
         onPoolThread([&] {
           activate();
           for (int i = kMessages / 2; i < kMessages; ++i) send(i);
         });
       }},
      {"alternating between a pool thread and the test's thread",
       [](const auto& send, const auto& activate) {
         activate();
         for (int i = 0; i < kMessages; ++i) {
           if (i % 2) {
             send(i);
           } else {
             onPoolThread([&] { send(i); });
           }
         }
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RawServiceLink link;
    row.run([&](int i) { link.notify(std::to_string(i)); }, [&] { link.connection->activate(); });
    link.peer = rawAccept(link.server.get());
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(link.nextText(), std::to_string(i));
  }
}

// A sender may hold a lock that its error handler takes: a message that
// cannot go out is reported on the connection's strand after the sender's
// call has returned, never inside it (whether or not the strand was free).
TEST(SendFailureTest, IsReportedOnTheStrandAfterTheSendersCall) {
  const struct {
    const char* name;
    // Brings the link into the state under test; the strand is idle after.
    std::function<void(RawServiceLink&, const std::shared_ptr<Events>&)> prepare;
    ConnectionErrorCode expected;
  } rows[] = {
      {"the peer stopped reading: the send fails on its way out",
       [](RawServiceLink& link, const std::shared_ptr<Events>&) {
         link.peer = rawAccept(link.server.get());
         link.notify("first");
         ASSERT_EQ(link.nextText(), "first");
         ::shutdown(link.peer.get(), SHUT_RD);
       },
       ConnectionErrorCode::interrupted},
      {"interrupted, with nobody to connect to again",
       [](RawServiceLink& link, const std::shared_ptr<Events>& events) {
         link.peer = rawAccept(link.server.get());
         link.peer.reset();
         link.server.reset();
         ASSERT_TRUE(events->waitFor("interrupted", 1));
       },
       ConnectionErrorCode::invalidated},
  };
  // The strand is mostly, not always, free when the send comes: a few rounds.
  constexpr int kRounds = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int round = 0; round < kRounds; ++round) {
      auto events = std::make_shared<Events>();
      RawServiceLink link;
      link.connection->setInterruptionHandler([events] { events->add("interrupted"); });
      link.connection->activate();
      row.prepare(link, events);
      static thread_local bool sending = false;
      auto reported = std::make_shared<std::promise<std::pair<ConnectionErrorCode, bool>>>();
      auto settled = std::make_shared<std::once_flag>();
      onPoolThread([&] {
        sending = true;
        link.connection->remoteObjectProxy([reported, settled](const ConnectionError& error) {
          std::call_once(*settled, [&] { reported->set_value({error.code(), sending}); });
        }).invoke("echo:withReply:", {std::make_shared<TestText>("x")}, [](Values) {});
        sending = false;
      });
      auto outcome = reported->get_future();
      ASSERT_EQ(outcome.wait_for(kGenerousBound), std::future_status::ready);
      const auto [code, insideTheSend] = outcome.get();
      EXPECT_EQ(code, row.expected);
      ASSERT_FALSE(insideTheSend) << "the error handler ran inside the sender's call";
    }
  }
}

// An interrupted service connection connects again for the next message, also
// when that message is sent from a pool thread while the strand is free.
TEST(SendReconnectTest, AMessageFromAPoolThreadReconnects) {
  RawServiceLink link;
  auto events = std::make_shared<Events>();
  link.connection->setInterruptionHandler([events] { events->add("interrupted"); });
  link.connection->activate();
  link.peer = rawAccept(link.server.get());
  link.notify("first");
  ASSERT_EQ(link.nextText(), "first");
  link.peer.reset();
  ASSERT_TRUE(events->waitFor("interrupted", 1));

  onPoolThread([&] { link.notify("again"); });
  link.peer = rawAccept(link.server.get());
  EXPECT_EQ(link.nextText(), "again");
}

}  // namespace
}  // namespace orvane::ipc::testing
