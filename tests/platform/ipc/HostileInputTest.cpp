// A raw peer abusing the wire: malformed packets end only its own connection,
// invocations failing secure decoding are dropped, stray descriptors are
// closed, and replies failing secure decoding reach the error handler.
#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <future>

#include "platform/ipc/Limits.h"
#include "platform/ipc/ServiceAddress.h"
#include "platform/ipc/detail/Message.h"
#include "tests/platform/ipc/TestSupport.h"

namespace orvane::ipc::testing {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The raw peer reaches this name through serviceAddress(), so the listener and the hand-built
// socket meet at the same path.
constexpr const char* kService = "hostile.service";

// Builds the archived form of a TestText: a map with its class under "$class" and its text. The
// dropped-invocation and reply cases below change or remove these keys to fail decoding.
json textArchive(const std::string& text) { return {{"$class", "TestText"}, {"text", text}}; }

// Invocations default to wanting a reply and to sequence 1. expectEchoAnswered passes 2, so its
// reply cannot be mistaken for an answer to a first packet sent with the default.
json invocation(const std::string& selector, json arguments, bool wantsReply = true,
                std::uint64_t sequence = 1) {
  return {{"kind", "invocation"},
          {"sequence", sequence},
          {"selector", selector},
          {"arguments", std::move(arguments)},
          {"wantsReply", wantsReply}};
}

// Uses the library's own packing, so each malformed case differs from a valid packet only in the
// damage it adds.
Bytes pack(const json& message) { return detail::packMessage(message); }

// A valid echo invocation with sequence 1. TruncatedCbor, TrailingBytes and Oversized start from
// these bytes.
Bytes echoBytes() { return pack(invocation("echo:withReply:", json::array({textArchive("x")}))); }

// Each test gets a fresh runtime directory and a service listener whose delegate records into
// events_. raw_ is a socket connected straight to the service address, so a test can write
// arbitrary bytes without going through Connection.
class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = Listener::service(kService);
    listener_->setDelegate(std::make_shared<TestDelegate>(std::make_shared<EndpointSlot>(), events_));
    listener_->activate();
    // This connects only after setDelegate() and activate(), so the listener is fully set up
    // before the raw peer arrives.
    raw_ = rawConnect(*serviceAddress(kService));
  }
  void TearDown() override { listener_->invalidate(); }

  // The next packet on the raw connection must be the reply to this echo.
  void expectEchoAnswered(std::uint64_t sequence, const std::string& text) {
    // The sequence is chosen by the caller, so the reply can be matched to this echo and not to an
    // earlier packet.
    rawSend(raw_.get(),
            pack(invocation("echo:withReply:", json::array({textArchive(text)}), true, sequence)));
    // Reads exactly one packet. Any other packet arriving first fails the checks below.
    const auto packet = rawReceive(raw_.get());
    ASSERT_FALSE(packet.closed) << "the connection ended";
    const auto message = detail::parseMessage(packet.bytes);
    ASSERT_TRUE(message);
    // get_if yields null for anything parsed as a non-reply message, which fails the next
    // assertion.
    const auto* reply = std::get_if<detail::IncomingReply>(&*message);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sequence, sequence) << "another invocation was answered first";
    EXPECT_EQ(reply->values, json::array({textArchive(text)}));
  }

  // Declared first, so it is constructed before the listener and socket and destroyed after them,
  // since members are destroyed in reverse order.
  RuntimeDirectory runtime_;
  // This same Events object is handed to the delegate in SetUp, so the tests can count what the
  // server side saw.
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::shared_ptr<Listener> listener_;
  // Reassigning raw_ closes the previous socket. MalformedPacketTest relies on this when it
  // reconnects.
  UniqueFd raw_;
};

struct PacketCase {
  const char* name;
  // Lets gtest print a row by its name instead of dumping the struct, which holds a std::function.
  friend void PrintTo(const PacketCase& row, std::ostream* out) { *out << row.name; }
  // The bytes are built lazily, when the test runs rather than at instantiation.
  std::function<Bytes()> bytes;
};

class MalformedPacketTest : public HostileInputTest, public ::testing::WithParamInterface<PacketCase> {};

// The bad packet must close the connection and invalidate it exactly once without dispatching any
// echo. A fresh connection must then still get its echo answered, showing that the listener and
// other connections survive.
TEST_P(MalformedPacketTest, EndsOnlyThatConnection) {
  rawSend(raw_.get(), GetParam().bytes());
  EXPECT_TRUE(rawReceive(raw_.get()).closed);
  EXPECT_TRUE(events_->waitFor("invalidated", 1));
  EXPECT_EQ(events_->count("echo:withReply:"), 0);

  // A new raw connection is needed because the server has closed the previous one.
  raw_ = rawConnect(*serviceAddress(kService));
  expectEchoAnswered(2, "still serving");
}

// Appends count copies of filler and then tail to head. For example, repeated({1}, 3, 0, {9})
// gives {1, 0, 0, 0, 9}.
Bytes repeated(Bytes head, std::size_t count, std::uint8_t filler, Bytes tail = {}) {
  head.insert(head.end(), count, filler);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, MalformedPacketTest,
    ::testing::Values(
        PacketCase{"Garbage", [] { return Bytes{'n', 'o', 't', ' ', 'c', 'b', 'o', 'r', 0xff, 0x00}; }},
        PacketCase{"TruncatedCbor",
                   [] {
                     // The half cut leaves a prefix of a valid message, so only completeness is
                     // wrong.
                     const auto bytes = echoBytes();
                     return Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2);
                   }},
        PacketCase{"TrailingBytes",
                   [] {
                     auto bytes = echoBytes();
                     // One zero byte follows an otherwise complete message.
                     bytes.push_back(0);
                     return bytes;
                   }},
        PacketCase{"NotAMap", [] { return pack(json::array({1, 2, 3})); }},
        PacketCase{"NoKind", [] { return pack(json{{"sequence", 1}}); }},
        PacketCase{"UnknownKind", [] { return pack(json{{"kind", "shout"}, {"sequence", 1}}); }},
        PacketCase{"NegativeSequence",
                   [] {
                     auto message = invocation("echo:withReply:", json::array({textArchive("x")}));
                     // Set after construction, because invocation() takes an unsigned sequence.
                     message["sequence"] = -1;
                     return pack(message);
                   }},
        PacketCase{"ArgumentsNotAList",
                   [] { return pack(invocation("echo:withReply:", textArchive("x"))); }},
        PacketCase{"NestingBomb", [] { return repeated({}, 200'000, 0x81, {0x00}); }},
        PacketCase{"ValueCountBomb",
                   [] { return repeated({0x9a, 0x00, 0x01, 0x11, 0x70}, 70'000, 0x00); }},
        PacketCase{"ArrayAnnouncingTwoToThe63Elements",
                   [] { return Bytes{0x9b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}; }},
        PacketCase{"StringAnnouncingFourGibibytes",
                   [] { return Bytes{0x7b, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 'a'}; }},
        PacketCase{"Oversized", [] { return repeated(echoBytes(), kMaxMessageSize, 0x00); }},
        PacketCase{"Empty", [] { return Bytes{}; }}),
    [](const auto& info) { return std::string(info.param.name); });

// These rows are well-formed messages whose contents fail checks against the exported interface.
// They must be ignored without closing the connection.
class DroppedInvocationTest : public HostileInputTest,
                              public ::testing::WithParamInterface<PacketCase> {};

TEST_P(DroppedInvocationTest, IsDroppedAndTheConnectionStays) {
  // No reply is read here. The next packet read must be the reply to the follow-up echo.
  rawSend(raw_.get(), GetParam().bytes());
  // Handled in order: if the bad one were answered, its reply would come first.
  expectEchoAnswered(2, "after");
  // Exactly one echo reached the delegate, so the bad packet was not dispatched even when its
  // selector was echo's.
  EXPECT_EQ(events_->count("echo:withReply:"), 1);
  EXPECT_EQ(events_->count("notify:"), 0);
  EXPECT_EQ(events_->count("registerEndpoint:withReply:"), 0);
  // Zero means the connection survived the dropped invocation.
  EXPECT_EQ(events_->count("invalidated"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Invocations, DroppedInvocationTest,
    ::testing::Values(
        PacketCase{"UnknownSelector",
                   [] { return pack(invocation("shout:", json::array({textArchive("x")}))); }},
        PacketCase{"ClassNotAllowed",
                   [] { return pack(invocation("echo:withReply:", json::array({{{"$class", "TestOther"}}}))); }},
        PacketCase{"ArchiveRefusedByItsClass",
                   [] { return pack(invocation("echo:withReply:", json::array({{{"$class", "TestText"}}}))); }},
        PacketCase{"UnknownClass",
                   [] { return pack(invocation("echo:withReply:", json::array({{{"$class", "Nobody"}}}))); }},
        PacketCase{"NoneWhereNotAllowed",
                   [] { return pack(invocation("echo:withReply:", json::array({nullptr}))); }},
        PacketCase{"PlainValueInsteadOfArchive",
                   [] { return pack(invocation("echo:withReply:", json::array({"x"}))); }},
        PacketCase{"TooManyArguments",
                   [] {
                     // echo takes one argument, so a second one is refused.
                     return pack(invocation("echo:withReply:",
                                            json::array({textArchive("x"), textArchive("y")})));
                   }},
        PacketCase{"NoReplyWantedForAMethodWithReply",
                   [] { return pack(invocation("echo:withReply:", json::array({textArchive("x")}), false)); }},
        PacketCase{"ReplyWantedForAOneWayMethod",
                   [] { return pack(invocation("notify:", json::array({textArchive("x")}), true)); }},
        PacketCase{"EndpointWithoutDescriptor",
                   [] {
                     // An endpoint archive sent with no descriptor attached alongside the packet.
                     return pack(invocation("registerEndpoint:withReply:",
                                            json::array({{{"$class", "ListenerEndpoint"}, {"port", 0}}})));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The pipes' write ends travel with the echo as ancillary descriptors. A read end reports end of
// file only once every write end is closed, so EOF shows the server closed the copies it received.
TEST_F(HostileInputTest, DescriptorsNobodyExpectsAreClosed) {
  int first[2];
  int second[2];
  // O_CLOEXEC keeps the write ends from leaking into any child process, which would hold them open
  // and block the EOF.
  ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  UniqueFd readEnds[] = {UniqueFd(first[0]), UniqueFd(second[0])};
  {
    // The scope closes the test's own write ends right after sending, leaving only the server's
    // copies.
    UniqueFd writeEnds[] = {UniqueFd(first[1]), UniqueFd(second[1])};
    rawSend(raw_.get(), pack(invocation("echo:withReply:", json::array({textArchive("x")}))),
            {writeEnds[0].get(), writeEnds[1].get()});
  }
  // Waiting for the reply makes sure the server has processed the packet and its descriptors
  // before the read ends are checked.
  const auto packet = rawReceive(raw_.get());
  ASSERT_FALSE(packet.closed);
  for (const auto& end : readEnds) {
    pollfd ready{end.get(), POLLIN, 0};
    // poll reports POLLIN at end of file too. The 30 second bound turns a leaked descriptor into a
    // failure instead of a hang.
    ASSERT_EQ(::poll(&ready, 1, 30'000), 1) << "a write end is still open in the server";
    char byte;
    // A read of 0 bytes is end of file; any data or error here would mean something else wrote or
    // went wrong.
    EXPECT_EQ(::read(end.get(), &byte, 1), 0);
  }
}

// A client connection against a raw server that answers with crafted replies.
struct ReplyCase {
  const char* name;
  friend void PrintTo(const ReplyCase& row, std::ostream* out) { *out << row.name; }
  json values;
  std::string expected;  // describe() of the outcome
};

// The listening socket bound in the test uses runtime_, so each row gets its own directory.
class ReplyDecodingTest : public ::testing::TestWithParam<ReplyCase> {
 protected:
  RuntimeDirectory runtime_;
};

TEST_P(ReplyDecodingTest, BadRepliesReachTheErrorHandler) {
  const auto& row = GetParam();
  // A raw listening socket stands in for the server, so the test controls every reply byte.
  auto server = rawBind(*serviceAddress(kService), true);
  auto connection = activated(Connection::create(kService));
  // Either the error handler or the reply handler may fire. call_once keeps a second call from
  // setting the promise twice, which std::promise would reject by throwing.
  std::promise<std::string> outcome;
  auto settled = std::make_shared<std::once_flag>();
  auto settle = [&outcome, settled](std::string text) {
    std::call_once(*settled, [&] { outcome.set_value(std::move(text)); });
  };
  connection->remoteObjectProxy([settle](const ConnectionError& error) { settle(describe(error)); })
      .invoke("echo:withReply:", {std::make_shared<TestText>("x")},
              [settle](Values values) { settle(describe(values)); });

  // Reading the invocation tells the test which sequence the client expects a reply to.
  auto peer = rawAccept(server.get());
  const auto packet = rawReceive(peer.get());
  const auto message = detail::parseMessage(packet.bytes);
  ASSERT_TRUE(message);
  const auto sequence = std::get<detail::IncomingInvocation>(*message).sequence;
  // A reply to nothing is ignored.
  rawSend(peer.get(), pack({{"kind", "reply"}, {"sequence", sequence + 100}, {"values", json::array()}}));
  // The real reply is sent after the stray one, so the client must still be waiting when it
  // arrives.
  rawSend(peer.get(), pack({{"kind", "reply"}, {"sequence", sequence}, {"values", row.values}}));

  auto future = outcome.get_future();
  // This bound keeps a client that never settles from hanging the test.
  ASSERT_EQ(future.wait_for(kGenerousBound), std::future_status::ready);
  EXPECT_EQ(future.get(), row.expected);
  connection->invalidate();
}

// The form describe() gives an error, as the rows below expect, for example "error " followed by
// the numeric code.
const std::string kReplyInvalid =
    "error " + std::to_string(static_cast<int>(ConnectionErrorCode::replyInvalid));

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyDecodingTest,
    ::testing::Values(
        ReplyCase{"Allowed", json::array({textArchive("ok")}), "ok"},
        ReplyCase{"NoneWhereAllowed", json::array({nullptr}), "none"},
        ReplyCase{"ClassNotAllowed", json::array({{{"$class", "TestOther"}}}), kReplyInvalid},
        ReplyCase{"ArchiveRefusedByItsClass", json::array({{{"$class", "TestText"}}}), kReplyInvalid},
        ReplyCase{"TooManyValues", json::array({textArchive("a"), textArchive("b")}), kReplyInvalid},
        ReplyCase{"NoValues", json::array(), kReplyInvalid},
        // Not even a well-formed message: the connection ends, and so does the wait.
        ReplyCase{"ValuesNotAList", textArchive("ok"),
                  "error " + std::to_string(static_cast<int>(ConnectionErrorCode::invalidated))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::ipc::testing
