// Peers that misuse a connection cost only themselves: one that floods
// requests without reading is held back and then cut off, and a packet from a
// process other than the one that connected ends a service connection.
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ipc/ServiceAddress.h"
#include "platform/ipc/detail/Message.h"
#include "tests/platform/ipc/TestSupport.h"

namespace orvane::ipc::testing {
namespace {

using nlohmann::json;

// Service name shared by the back-pressure and sender-binding tests below; each test gets its own
// runtime directory, so one test never sees another's socket.
constexpr const char* kService = "backpressure.service";

// Builds an invocation packet by hand for the raw sockets, which bypass the proxy's interface
// checks; the sequence is always 1, so every flooded request carries the same number.
std::vector<std::uint8_t> invocationBytes(const std::string& selector, json arguments) {
  return detail::packMessage({{"kind", "invocation"},
                              {"sequence", 1},
                              {"selector", selector},
                              {"arguments", std::move(arguments)},
                              {"wantsReply", true}});
}

// Echo request whose single argument is a JSON object tagged with its class name and holding the
// text "x".
std::vector<std::uint8_t> echoBytes() {
  return invocationBytes("echo:withReply:", json::array({{{"$class", "TestText"}, {"text", "x"}}}));
}

// A raw connection handed to an anonymous listener through its endpoint.
UniqueFd rawThrough(const ListenerEndpoint& endpoint) {
  // The listener receives `theirs` as a descriptor attached to a one-byte packet, and the caller
  // keeps the other end as a raw connection to that listener.
  auto [ours, theirs] = detail::makeSocketPair();
  rawSend(endpoint.descriptor(), {0}, {theirs.get()});
  return std::move(ours);
}

TEST(BackPressureTest, APeerThatFloodsWithoutReadingIsHeldBackThenCutOffAlone) {
  // Upper bound on the flood: the test expects the flooder to be cut off before sending this many
  // requests.
  constexpr std::size_t kFlood = 20000;
  const struct {
    const char* name;
    bool anonymous;
  } cases[] = {{"service listener", false}, {"anonymous listener", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeDirectory runtime;
    auto slot = std::make_shared<EndpointSlot>();
    auto events = std::make_shared<Events>();
    // Both listener kinds run the same scenario. Each one's delegate records events and answers
    // fetchEndpoint: from `slot`.
    auto listener = c.anonymous ? Listener::anonymous() : Listener::service(kService);
    listener->setDelegate(std::make_shared<TestDelegate>(slot, events));
    listener->activate();
    // Every reply to the flood carries a descriptor.
    auto other = Listener::anonymous();
    // `other` is never activated; only its endpoint is used, as the descriptor each reply carries.
    slot->endpoint = other->endpoint();

    // The genuine connection is set up and checked before the flood starts, so its later replies
    // show that the flood does not hold it up.
    auto genuine = activated(c.anonymous ? Connection::create(listener->endpoint())
                                         : Connection::create(kService));
    ASSERT_EQ(describe(call(genuine, "echo:withReply:", {std::make_shared<TestText>("before")})),
              "before");
    // Baseline descriptor count, taken with the genuine connection open and before any flood
    // traffic.
    const int before = openDescriptorCount();

    // The flooder only sends and never reads its replies.
    UniqueFd flooder = c.anonymous ? rawThrough(*listener->endpoint()) : rawConnect(*serviceAddress(kService));
    const auto request = invocationBytes("fetchEndpoint:", json::array());
    std::atomic<std::size_t> sent{0};
    // sendPacket returns 0 or an errno value. On EAGAIN the thread waits for the socket to become
    // writable again. Any other error, a poll timeout, or a wake without POLLOUT ends the thread,
    // which is how being cut off shows up here.
    std::thread flood([&] {
      while (sent < kFlood) {
        const int error = detail::sendPacket(flooder.get(), request, {});
        if (error == 0) {
          ++sent;
          continue;
        }
        pollfd entry{flooder.get(), POLLOUT, 0};
        const int bound = static_cast<int>(std::chrono::milliseconds(kGenerousBound).count());
        if (error != EAGAIN || ::poll(&entry, 1, bound) != 1 || (entry.revents & POLLOUT) == 0) return;
      }
    });

    // A call made while the flood may still be running must be answered normally.
    EXPECT_EQ(describe(call(genuine, "echo:withReply:", {std::make_shared<TestText>("during")})),
              "during");
    const int during = openDescriptorCount();
    // The flooder's connection, and only it, ends.
    EXPECT_TRUE(events->waitFor("invalidated", 1));
    // Joined only after the invalidation is seen. Once the connection is cut, the thread's next
    // send or wait fails and the thread returns.
    flood.join();
    // Both checks show the flood was stopped early, both on the sending side and in how many
    // requests the delegate handled.
    EXPECT_LT(sent.load(), kFlood);
    EXPECT_LT(events->count("fetchEndpoint:"), static_cast<int>(kFlood));
    EXPECT_EQ(describe(call(genuine, "echo:withReply:", {std::make_shared<TestText>("after")})),
              "after");
    EXPECT_EQ(events->count("invalidated"), 1);
    // While the flood runs, the descriptor count may rise above the baseline only by a fixed
    // margin. It must not grow with the number of replies queued for the flooder.
    EXPECT_LE(during, before + 40) << "descriptors held for the flood's replies";

    genuine->invalidate();
    listener->invalidate();
    other->invalidate();
  }
}

// Descriptors in flight are limited per user (by the sender's descriptor
// limit): a server whose replies carry descriptors to a peer that lags in
// reading gets ETOOMANYREFS. Its replies wait for room; none is lost.
TEST(BackPressureTest, RepliesHeldUpByDescriptorsInFlightAllArrive) {
  // Running the server as another user requires root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as a user without privileges";
  constexpr std::size_t kRequests = 2000;
  constexpr uid_t kNobody = 65534;
  RuntimeDirectory runtime;
  const auto address = *serviceAddress(kService);
  // The test binds the service socket itself and hands it to the server as its activation socket.
  UniqueFd listening = rawBind(address, true);
  ::chmod(address.c_str(), 0777);
  PeerOptions options({"serve", kService});
  options.activationSocket = listening.get();
  options.user = kNobody;
  // Setting the server's descriptor limit to 64 bounds the descriptors it may have in flight, so a
  // few thousand requests are enough to reach ETOOMANYREFS.
  options.inChild = [] {
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  };
  PeerProcess server(options);
  // Waits until the server reports "ready " before anything connects to it.
  ASSERT_TRUE(server.readLine().value_or("").starts_with("ready "));
  // The server holds the listening socket now; this process closes its own copy.
  listening.reset();
  auto other = Listener::anonymous();
  auto client = activated(Connection::create(kService));
  // Registering `other`'s endpoint with the server makes each later fetchEndpoint: reply carry a
  // descriptor.
  ASSERT_EQ(describe(call(client, "registerEndpoint:withReply:", {other->endpoint()})), "no values");

  UniqueFd raw = rawConnect(address);
  const auto request = invocationBytes("fetchEndpoint:", json::array());
  // Reading nothing at first, so that the replies' descriptors pile up in flight.
  std::size_t sent = 0;
  while (sent < kRequests && detail::sendPacket(raw.get(), request, {}) == 0) ++sent;
  std::size_t replies = 0;
  const int bound = static_cast<int>(std::chrono::milliseconds(kGenerousBound).count());
  // Reads replies and, while requests remain unsent, sends more whenever the socket is writable.
  // The loop stops on a poll timeout, a failed or closed receive, or a wake with neither flag set.
  while (replies < kRequests) {
    // POLLOUT is requested only while requests remain unsent; otherwise a writable socket would
    // wake poll at once and the loop would spin.
    pollfd entry{raw.get(), static_cast<short>(POLLIN | (sent < kRequests ? POLLOUT : 0)), 0};
    if (::poll(&entry, 1, bound) != 1) break;
    // Reading takes priority over sending when both are ready, which frees room for the server's
    // held-up replies.
    if ((entry.revents & POLLIN) != 0) {
      detail::ReceivedPacket packet;
      if (detail::receivePacket(raw.get(), packet) != detail::ReceiveStatus::packet) break;
      ++replies;
    } else if ((entry.revents & POLLOUT) != 0) {
      if (detail::sendPacket(raw.get(), request, {}) == 0) ++sent;
    } else {
      break;
    }
  }
  // Every request is answered: replies delayed by descriptors in flight are postponed, never
  // dropped.
  EXPECT_EQ(replies, kRequests);
  client->invalidate();
  other->invalidate();
}

TEST(SenderBindingTest, OnlyTheProcessThatConnectedIsServedOnAServiceConnection) {
  const struct {
    const char* sender;
    bool forked;
  } cases[] = {{"the process that connected", false}, {"a child forked after connecting", true}};
  // One listener serves both cases, and each case uses a fresh raw connection.
  RuntimeDirectory runtime;
  auto events = std::make_shared<Events>();
  auto listener = Listener::service(kService);
  listener->setDelegate(std::make_shared<TestDelegate>(std::make_shared<EndpointSlot>(), events));
  listener->activate();
  const auto request = echoBytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    UniqueFd raw = rawConnect(*serviceAddress(kService));
    if (c.forked) {
      // The child inherits the connected socket, so its packet arrives from a process other than
      // the one that connected.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // The child reports through its exit status whether its send went through, and uses _exit so
      // that it runs none of the parent's exit-time cleanup.
      if (child == 0) ::_exit(detail::sendPacket(raw.get(), request, {}) == 0 ? 0 : 1);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // Confirms the child's packet was actually sent, so a closed connection below is the
      // listener's doing and not a failed send.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      rawSend(raw.get(), request);
    }
    // The connecting process gets its echo back, while the forked child's packet makes the
    // listener close the connection.
    EXPECT_EQ(rawReceive(raw.get()).closed, c.forked);
  }
  listener->invalidate();
}

}  // namespace
}  // namespace orvane::ipc::testing
