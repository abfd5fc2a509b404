// The helper's XPC client against an in-process fake app on the real IPC
// layer: the handshake and its failure table, requests and subscriptions with
// theirs, the app's close reasons, connection loss, replacement and the local
// disconnect.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "helper/app-link/MCPXPCClient.h"
#include "platform/support/Executor.h"
#include "tests/support/FakeApp.h"
#include "tests/support/WaitBound.h"

namespace orvane {
namespace {

using testing::FakeApp;
using testing::kWaitBound;
using Error = MCPXPCClientError;
// Shared, read-only handles to the messages the fake app records and passes to its handlers.
template <class T>
using Ref = std::shared_ptr<const T>;

// Copies the text byte for byte into Data; it is used for payloads and for expected signatures.
Data bytesOf(std::string_view text) { return Data(text.begin(), text.end()); }

// Uses what(), so outcomes compare as strings such as "timedOut" or the full remote(code: ...,
// message: ..., retryable: ...) form.
std::string describe(const Error& error) { return error.what(); }

// Signs by prefixing the transcript, so that the test can see exactly what
// was signed; either step can be made to fail.
class FakeCredentials final : public MCPXPCClientCredentialProviding {
 public:
  // When presentationFails is set, this throws before any hello can be built; the handshake table
  // then expects connect() to give protocolViolation.
  MCPAuthenticationPresentation authenticationPresentation() override {
    if (presentationFails) throw std::runtime_error("no identity");
    return presentation();
  }
  // The result is the bytes of "signed:" followed by the transcript; for transcript {1, 2} that is
  // the seven prefix bytes, then 1, then 2. The connect test rebuilds this to check that the proof
  // signs exactly the transcript that was received.
  Data signature(const Data& transcript) override {
    if (signingFails) throw std::runtime_error("no key");
    Data signed_ = bytesOf("signed:");
    signed_.insert(signed_.end(), transcript.begin(), transcript.end());
    return signed_;
  }

  static MCPAuthenticationPresentation presentation() {
    // A fixed presentation: a prefix plus 64 'a' characters, a display name, and 65 bytes each of
    // value 4. The hello test compares its encoded JSON with what the app received.
    return {"orvane-client-" + std::string(64, 'a'), "Test Client", Data(65, 4), {"/usr/bin/client", {}, {}, {}, {}, false}};
  }

  bool presentationFails = false;
  bool signingFails = false;
};

// The fake app's endpoint, or a failing lookup once `failing` is set.
class SwitchableProvider final : public MCPXPCAppEndpointProviding {
 public:
  explicit SwitchableProvider(std::shared_ptr<MCPXPCAppEndpointProviding> app) : app_(std::move(app)) {}
  // The flag is checked on every call, so setting it affects the next connect() without rebuilding
  // the client; otherwise the fake app's lookup is awaited and its endpoint is returned unchanged.
  asio::awaitable<std::shared_ptr<const ipc::ListenerEndpoint>> currentEndpoint() override {
    if (failing) throw std::runtime_error("lookup failed");
    auto lookup = app_->currentEndpoint();
    auto endpoint = co_await std::move(lookup);
    co_return endpoint;
  }
  // Atomic because the test thread sets it while lookups may be running on the shared executor.
  std::atomic<bool> failing{false};

 private:
  const std::shared_ptr<MCPXPCAppEndpointProviding> app_;
};

// The outcome of an asynchronous call: its value or the client's error.
template <class T>
using Outcome = std::variant<T, Error>;

// co_spawn wants a default-constructible result.
template <class T>
asio::awaitable<std::optional<T>> optionally(asio::awaitable<T> operation) {
  // Wrapping the result in optional gives co_spawn's handler a default-constructible type. An
  // exception from operation skips the co_return and reaches the handler as its exception_ptr.
  T value = co_await std::move(operation);
  co_return value;
}

// Starts the operation on the shared pool. Completes through a promise of its
// own rather than asio::use_future, whose system context races with the pool
// at exit.
template <class T>
std::future<std::optional<T>> spawn(asio::awaitable<T> operation) {
  // The promise is held through shared ownership so the completion handler can still fill it after
  // spawn has returned.
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  auto future = promise->get_future();
  asio::co_spawn(support::sharedExecutor(), optionally(std::move(operation)),
                 [promise](std::exception_ptr error, std::optional<T> value) {
                   // Exactly one branch runs, so get() either rethrows the operation's exception
                   // or yields an engaged optional.
                   if (error) {
                     promise->set_exception(error);
                   } else {
                     promise->set_value(std::move(value));
                   }
                 });
  return future;
}

template <class T>
Outcome<T> run(asio::awaitable<T> operation) {
  auto future = spawn(std::move(operation));
  // A call that takes longer than kWaitBound fails the test with WaitTimeout instead of blocking
  // it.
  if (future.wait_for(kWaitBound) != std::future_status::ready) throw testing::WaitTimeout("call did not end");
  try {
    // Only MCPXPCClientError is turned into an Outcome; any other exception leaves run and fails
    // the test.
    return *future.get();
  } catch (const Error& error) {
    return error;
  }
}

template <class T>
std::string describe(const Outcome<T>& outcome) {
  // Every value counts as "success", so tables can compare a single string whether the call
  // succeeded or failed.
  return std::holds_alternative<Error>(outcome) ? describe(std::get<Error>(outcome)) : "success";
}

// Event handler results, recorded.
class Events {
 public:
  // Payloads are stored as text and errors as their described name, so a test compares one vector,
  // for example {"early", "late"} or {"appNotRunning"}.
  MCPXPCClient::EventHandler handler() {
    return [this](MCPXPCClient::EventResult result) {
      // Notified under the lock: a waiter that sees the count may destroy
      // this object as soon as it has the lock again.
      std::lock_guard lock(mutex_);
      if (auto* payload = std::get_if<Data>(&result)) {
        seen_.push_back(std::string(payload->begin(), payload->end()));
      } else {
        seen_.push_back(describe(std::get<Error>(result)));
      }
      changed_.notify_all();
    };
  }
  // Returns false if fewer than count results arrive within kWaitBound. The predicate also counts
  // results that arrived before the wait began.
  bool waitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitBound, [&] { return seen_.size() >= count; });
  }
  // Returns a copy taken under the lock, so the caller reads a stable snapshot while the handler
  // may still append.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;  // guards seen_
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

class MCPXPCClientTest : public ::testing::Test {
 protected:
  // The client's limit where a test does not test it: the longest there is,
  // as long as the test's own bound on each call (kWaitBound), so that no
  // load a test can survive makes a step or request end early.
  static constexpr double kUnreachedLimit = MCPXPCClient::kMaximumTimeout;

  // Every test starts with a client whose default limit never fires; tests that exercise the limit
  // call makeClient again with their own value.
  void SetUp() override { makeClient(kUnreachedLimit); }
  void TearDown() override { app->stop(); }

  void makeClient(double timeout) {
    // A new provider is built around the current app on every call, so a test that replaces app
    // must call makeClient again. Close reasons are appended under mutex because the test thread
    // reads them while the client may call back.
    provider = std::make_shared<SwitchableProvider>(app->endpointProvider());
    client = MCPXPCClient::create(provider, credentials, timeout,
                                  [this](MCPXPCCloseReason reason) {
                                    std::lock_guard lock(mutex);
                                    closeReasons.push_back(reason);
                                  });
  }

  Outcome<MCPXPCClientAuthorization> connect(std::stop_token token = {}) { return run(client->connect(token)); }
  // Requires both a successful outcome and an authenticated authorization. A fatal assertion here
  // returns only from this helper, so the calling test carries on.
  void connected() {
    const auto outcome = connect();
    ASSERT_TRUE(std::holds_alternative<MCPXPCClientAuthorization>(outcome)) << describe(outcome);
    ASSERT_TRUE(std::get<MCPXPCClientAuthorization>(outcome).isAuthenticated());
  }
  Outcome<Data> perform(std::string payload = "{}", std::optional<double> timeout = std::nullopt,
                        std::stop_token token = {}) {
    return run(client->perform("orvane_get_status", bytesOf(payload), timeout, token));
  }
  // What a request gets now, and whether it reached the app.
  std::string nextRequest() {
    // Comparing the app's request count before and after tells a request refused locally, such as
    // "appNotRunning", from one the app received, such as "success (sent)".
    const auto before = app->record().requests.size();
    const auto outcome = perform();
    const bool sent = app->record().requests.size() != before;
    return describe(outcome) + (sent ? " (sent)" : "");
  }
  Outcome<std::shared_ptr<MCPXPCClientSubscription>> subscribe(Events& events,
                                                                std::optional<double> timeout = std::nullopt) {
    // Each call takes a fresh handler from events, so two subscriptions on one Events object
    // append to the same list.
    return run(client->subscribeStatus(timeout, events.handler()));
  }

  // Members are initialized in declaration order, so app exists before SetUp's makeClient reads
  // its endpoint provider.
  std::shared_ptr<FakeApp> app = FakeApp::start();
  std::shared_ptr<FakeCredentials> credentials = std::make_shared<FakeCredentials>();
  std::shared_ptr<SwitchableProvider> provider;
  std::shared_ptr<MCPXPCClient> client;
  std::mutex mutex;  // guards closeReasons
  std::vector<MCPXPCCloseReason> closeReasons;
};

// ---- connect ----

TEST_F(MCPXPCClientTest, ConnectSendsAFreshHelloAndSignsTheTranscriptAsReceived) {
  connected();
  connected();
  // Waits for both proofs to be recorded before the record is read.
  const auto record = app->waitUntil([](const auto& r) { return r.proofs.size() == 2; }) ? app->record() : app->record();
  ASSERT_EQ(record.hellos.size(), 2u);
  ASSERT_EQ(record.challenges.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& hello = *record.hellos[i];
    EXPECT_EQ(hello.schemaVersion(), 1);
    // Each identifier is 36 characters long and contains no upper-case hex letters.
    EXPECT_EQ(hello.connectionIdentifier().size(), 36u);
    EXPECT_EQ(hello.connectionIdentifier().find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(hello.presentationJSON(), FakeCredentials::presentation().encodedJSON());
    EXPECT_EQ(record.proofs[i]->schemaVersion(), 1);
    EXPECT_EQ(record.proofs[i]->challengeIdentifier(), record.challenges[i]->challengeIdentifier());
    Data expected = bytesOf("signed:");
    // The expected signature is rebuilt the way FakeCredentials signs: the prefix, then this
    // challenge's transcript.
    expected.insert(expected.end(), record.challenges[i]->transcript().begin(), record.challenges[i]->transcript().end());
    EXPECT_EQ(record.proofs[i]->signature(), expected);
  }
  // Each connection sends a hello with its own identifier.
  EXPECT_NE(record.hellos[0]->connectionIdentifier(), record.hellos[1]->connectionIdentifier());
  // The second connection replaced the first.
  EXPECT_TRUE(app->waitUntil([](const auto& r) { return r.endedConnections == 1; }));
  // The replacing connection still carries requests to the app.
  EXPECT_EQ(nextRequest(), "success (sent)");
}

TEST_F(MCPXPCClientTest, TheDefaultTimeoutIsClamped) {
  const struct {
    double given;
    double expected;
  } cases[] = {{5, 5}, {0, 0.05}, {-1, 0.05}, {100, 30}, {std::nan(""), 0.05},
               {std::numeric_limits<double>::infinity(), 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // Each row replaces the fixture's client with one built from its own limit.
    makeClient(c.given);
    EXPECT_EQ(client->defaultTimeout(), c.expected);
  }
}

// What the app answers in the handshake, and what connect() and the next
// request then get.
TEST_F(MCPXPCClientTest, HandshakeFailureTable) {
  const auto error = [](const char* code) { return std::make_shared<const MCPXPCError>(code, "Message.", false); };
  const auto challenge = [](Data transcript) {
    return std::make_shared<const MCPXPCAuthenticationChallenge>(1, "challenge", std::move(transcript));
  };
  const auto result = [](std::int64_t state, std::optional<Data> client, std::optional<Data> pairing) {
    return std::make_shared<const MCPXPCAuthenticationResult>(1, authenticationStateFromRawValue(state), client, pairing);
  };
  const Data pairingJSON = bytesOf(R"({"requestIdentifier":"r","clientIdentifier":"c","displayName":"d"})");
  const struct {
    const char* name;
    std::function<void(FakeApp&, FakeCredentials&)> arrange;
    std::string connect;
    std::string nextRequest;
    // Zero means the connection must still be open after the row; a positive count is waited for.
    int endedConnections;
  } cases[] = {
      {"the presentation fails", [](auto&, auto& c) { c.presentationFails = true; }, "protocolViolation",
       "appNotRunning", 1},
      {"signing fails", [](auto&, auto& c) { c.signingFails = true; }, "protocolViolation", "appNotRunning", 1},
      {"the hello is refused as unpaired",
       [&](auto& app, auto&) { app.onHello([&](auto, auto reply) { reply(nullptr, error("CLIENT_UNPAIRED")); }); },
       "clientUnpaired", "clientUnpaired", 0},
      {"the proof is refused as unpaired",
       [&](auto& app, auto&) { app.onProof([&](auto, auto reply) { reply(nullptr, error("CLIENT_UNPAIRED")); }); },
       "clientUnpaired", "clientUnpaired", 0},
      {"a challenge with an error beside it",
       [&](auto& app, auto&) {
         // A challenge that arrives together with an error yields the remote error, not the
         // challenge, and the connection is then ended.
         app.onHello([&](auto, auto reply) { reply(challenge(Data{1}), error("APP_BUSY")); });
       },
       "remote(code: \"APP_BUSY\", message: \"Message.\", retryable: false)", "appNotRunning", 1},
      {"a hello reply with neither",
       [&](auto& app, auto&) { app.onHello([&](auto, auto reply) { reply(nullptr, nullptr); }); },
       "protocolViolation", "appNotRunning", 1},
      {"a challenge that fails validation",
       [&](auto& app, auto&) { app.onHello([&](auto, auto reply) { reply(challenge(Data{}), nullptr); }); },
       "protocolViolation", "appNotRunning", 1},
      {"trusted without the client's record",
       [&](auto& app, auto&) {
         app.onProof([&](auto, auto reply) { reply(result(0, std::nullopt, pairingJSON), nullptr); });
       },
       "protocolViolation", "appNotRunning", 1},
      {"trusted with an undecodable record",
       [&](auto& app, auto&) {
         app.onProof([&](auto, auto reply) { reply(result(0, bytesOf("[]"), std::nullopt), nullptr); });
       },
       "protocolViolation", "appNotRunning", 1},
      {"approval required with a pairing request",
       [&](auto& app, auto&) {
         app.onProof([&](auto, auto reply) { reply(result(7, std::nullopt, pairingJSON), nullptr); });
       },
       "success", "clientUnpaired", 0},
      {"approval required without a pairing request",
       [&](auto& app, auto&) {
         app.onProof([&](auto, auto reply) { reply(result(1, bytesOf("{}"), std::nullopt), nullptr); });
       },
       "protocolViolation", "appNotRunning", 1},
      {"the app goes away during the hello",
       [](auto& app, auto&) { app.onHello([&app](auto, auto) { app.dropConnections(); }); },
       "appNotRunning", "appNotRunning", 1},
  };
  // Each row starts a fresh app, fresh credentials and a fresh client, so handlers and failure
  // flags from earlier rows do not carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app = FakeApp::start();
    credentials = std::make_shared<FakeCredentials>();
    makeClient(kUnreachedLimit);
    // arrange runs after makeClient, so the flags and app handlers it sets apply only to this
    // row's connect.
    c.arrange(*app, *credentials);
    EXPECT_EQ(describe(connect()), c.connect);
    EXPECT_EQ(nextRequest(), c.nextRequest);
    if (c.endedConnections > 0) {
      EXPECT_TRUE(app->waitUntil([&](const auto& r) { return r.endedConnections == c.endedConnections; }));
    } else {
      EXPECT_EQ(app->record().endedConnections, 0);
    }
  }
}

TEST_F(MCPXPCClientTest, AFailingLookupTouchesNeitherTheConnectionNorItsSubscriptions) {
  connected();
  Events events;
  const auto subscription = subscribe(events);
  ASSERT_EQ(describe(subscription), "success");
  // With the lookup failing, connect() gives appNotRunning without opening a second connection.
  // The existing connection keeps serving requests, and its subscription receives no event.
  provider->failing = true;
  EXPECT_EQ(describe(connect()), "appNotRunning");
  EXPECT_EQ(app->record().connections, 1);
  EXPECT_EQ(nextRequest(), "success (sent)");
  EXPECT_TRUE(events.seen().empty());
}

TEST_F(MCPXPCClientTest, AHelloThatIsNeverAnsweredEndsAtTheLimitAndInvalidatesTheConnection) {
  // 0.05 seconds is the lowest limit the clamp allows, so the unanswered hello ends quickly.
  makeClient(0.05);
  // The reply is handed to keep and never called, so the hello is never answered.
  app->onHello([this](auto, auto reply) { app->keep([reply] { (void)reply; }); });
  EXPECT_EQ(describe(connect()), "timedOut");
  // After the timeout the client ends the connection, so the next request finds no connection.
  EXPECT_TRUE(app->waitUntil([](const auto& r) { return r.endedConnections == 1; }));
  EXPECT_EQ(nextRequest(), "appNotRunning");
}

TEST_F(MCPXPCClientTest, CancellingTheHandshakeInvalidatesTheConnection) {
  std::stop_source source;
  app->onHello([this, &source](auto, auto reply) {
    app->keep([reply] { (void)reply; });
    // The stop is requested inside the hello handler, so cancellation arrives while the client is
    // waiting for the challenge.
    source.request_stop();
  });
  EXPECT_EQ(describe(connect(source.get_token())), "cancelled");
  EXPECT_TRUE(app->waitUntil([](const auto& r) { return r.endedConnections == 1; }));
  EXPECT_EQ(nextRequest(), "appNotRunning");
}

TEST_F(MCPXPCClientTest, AHandshakeWhoseConnectionIsReplacedFailsAndChangesNothing) {
  // The first handshake's result is held until a second connect() has
  // replaced its connection.
  std::promise<MCPXPCAppService::ResultReply> heldProof;
  bool first = true;
  app->onProof([&](auto, auto reply) {
    // std::exchange makes only the first proof be held; every later proof gets a trusted result at
    // once.
    if (std::exchange(first, false)) return heldProof.set_value(reply);
    reply(std::make_shared<const MCPXPCAuthenticationResult>(
              1, MCPXPCAuthenticationState::trusted, bytesOf(R"({"clientIdentifier":"c","displayName":"d"})"),
              std::nullopt),
          nullptr);
  });
  // The first connect runs in the background; held becomes ready once the app has received that
  // connect's proof.
  auto firstConnect = spawn(client->connect());
  auto held = heldProof.get_future();
  ASSERT_EQ(held.wait_for(kWaitBound), std::future_status::ready);
  // This second connection replaces the first while the first's proof reply is still held.
  connected();
  ASSERT_EQ(firstConnect.wait_for(kWaitBound), std::future_status::ready);
  // The first connect must end with some client error; the second connection stays in use, as the
  // request below shows.
  EXPECT_THROW(firstConnect.get(), Error);
  EXPECT_EQ(nextRequest(), "success (sent)");
}

TEST_F(MCPXPCClientTest, ANewConnectionFailsTheOldSubscriptionsOnceAndTheOldInvalidationChangesNothing) {
  connected();
  Events events;
  auto subscription = subscribe(events);
  ASSERT_EQ(describe(subscription), "success");
  connected();
  // Replacing the connection fails the old subscription with appNotRunning. When the old
  // connection then ends, no second event is added, and the new connection keeps serving requests.
  ASSERT_TRUE(events.waitForCount(1));
  EXPECT_TRUE(app->waitUntil([](const auto& r) { return r.endedConnections == 1; }));
  EXPECT_EQ(nextRequest(), "success (sent)");
  EXPECT_EQ(events.seen(), std::vector<std::string>{"appNotRunning"});
}

// ---- requests and subscriptions ----

TEST_F(MCPXPCClientTest, ARequestCarriesTheCallersActionAndPayloadWithAFreshIdentifierAndDeadline) {
  connected();
  // Taking before ahead of the call bounds the deadline between before + limit and now + limit.
  const auto before = std::chrono::system_clock::now();
  const auto outcome = perform(R"({"on":true})");
  ASSERT_TRUE(std::holds_alternative<Data>(outcome)) << describe(outcome);
  // The reply received here equals the request's payload.
  EXPECT_EQ(std::get<Data>(outcome), bytesOf(R"({"on":true})"));
  ASSERT_EQ(describe(perform()), "success");
  const auto requests = app->record().requests;
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]->action(), "orvane_get_status");
  EXPECT_EQ(requests[0]->schemaVersion(), 1);
  EXPECT_EQ(requests[0]->requestIdentifier().size(), 36u);
  EXPECT_NE(requests[0]->requestIdentifier(), requests[1]->requestIdentifier());
  // The default limit, converted to system_clock's duration, gives the span that the sent deadline
  // must cover.
  const auto limit = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(client->defaultTimeout()));
  EXPECT_GE(requests[0]->deadline(), before + limit);
  EXPECT_LE(requests[0]->deadline(), std::chrono::system_clock::now() + limit);
}

// Only the deadline sent is looked at: a short limit may end the wait before
// the reply (the message has gone out by then), so the outcome is not.
TEST_F(MCPXPCClientTest, TheTimeoutOfARequestIsClampedIntoItsDeadline) {
  makeClient(20);  // a default of its own, below the maximum
  connected();
  const struct {
    std::optional<double> given;
    double expected;
  } cases[] = {{std::nullopt, 20}, {0, 0.05}, {std::nan(""), 0.05}, {100, 30}, {2, 2}};
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto before = std::chrono::system_clock::now();
    perform("{}", c.given);
    const auto after = std::chrono::system_clock::now();
    ++sent;
    // Waits until the app has recorded this row's request, so back() belongs to this row.
    ASSERT_TRUE(app->waitUntil([sent](const auto& r) { return r.requests.size() == sent; }));
    const auto deadline = app->record().requests.back()->deadline();
    const auto expected = std::chrono::duration<double>(c.expected);
    // Lower bound: the deadline lies at least the clamped limit after the moment just before
    // sending.
    EXPECT_GE(deadline - before, expected);
    // Sent between before and after; a millisecond for the date's encoding.
    EXPECT_LE(deadline - after, expected + std::chrono::milliseconds(1));
  }
}

TEST_F(MCPXPCClientTest, ReplyFailureTable) {
  connected();
  using Reply = MCPXPCAppService::ResponseReply;
  // Builds a handler that always sends the same response; version lets a row send a schema version
  // other than 1.
  const auto respond = [](std::optional<Data> payload, std::optional<MCPXPCError> error, std::int64_t version = 1) {
    return [=](auto, Reply reply) { reply(std::make_shared<const MCPXPCResponse>(version, payload, error)); };
  };
  const struct {
    const char* name;
    std::function<void(Ref<MCPXPCRequest>, Reply)> answer;
    std::string outcome;
  } cases[] = {
      {"payload", respond(bytesOf("{}"), std::nullopt), "success"},
      {"error and payload", respond(bytesOf("{}"), MCPXPCError("APP_BUSY", "Busy.", true)),
       "remote(code: \"APP_BUSY\", message: \"Busy.\", retryable: true)"},
      {"an error with a case of its own", respond(std::nullopt, MCPXPCError("MCP_DISABLED", "Off.", false)),
       "mcpDisabled"},
      {"neither", respond(std::nullopt, std::nullopt), "protocolViolation"},
      {"an error that fails validation", respond(std::nullopt, MCPXPCError("APP_BUSY", "", false), 2),
       "protocolViolation"},
      {"no response at all", [](auto, Reply reply) { reply(nullptr); }, "protocolViolation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->onPerform(c.answer);
    // Each row replaces the app's perform handler for the next request on the same connection.
    EXPECT_EQ(describe(perform()), c.outcome);
  }
  EXPECT_TRUE(app->record().cancellations.empty()) << "only a limit or a cancellation sends cancel:";
}

TEST_F(MCPXPCClientTest, AReplyThatNeverComesEndsAtTheLimitAndCancelsThatRequestOnly) {
  connected();
  app->onPerform([this](Ref<MCPXPCRequest> request, auto reply) {
    // Requests are told apart by payload: "answer" is replied to at once, and any other request is
    // held unanswered.
    if (request->payloadJSON() == bytesOf("answer")) return reply(std::make_shared<const MCPXPCResponse>(1, Data{}, std::nullopt));
    app->keep([reply] { (void)reply; });
  });
  // The silent request has a 0.05-second limit and runs alongside an answered request with a
  // 30-second limit on the same connection.
  auto silent = spawn(client->perform("a", bytesOf("silent"), 0.05));
  EXPECT_EQ(describe(perform("answer", 30)), "success");
  ASSERT_EQ(silent.wait_for(kWaitBound), std::future_status::ready);
  EXPECT_THROW(silent.get(), Error);
  ASSERT_TRUE(app->waitUntil([](const auto& r) { return !r.cancellations.empty(); }));
  const auto record = app->record();
  ASSERT_EQ(record.requests.size(), 2u);
  // The two calls run concurrently, so their records may come in either order; the silent request
  // is found by its payload.
  const auto& silentRequest = record.requests[0]->payloadJSON() == bytesOf("silent") ? record.requests[0] : record.requests[1];
  // Only the request that timed out is cancelled at the app; the answered request is not.
  EXPECT_EQ(record.cancellations, std::vector<std::string>{silentRequest->requestIdentifier()});
}

TEST_F(MCPXPCClientTest, CancellingAWaitingRequestEndsItAtOnceAndTellsTheApp) {
  connected();
  std::stop_source source;
  app->onPerform([this, &source](auto, auto reply) {
    app->keep([reply] { (void)reply; });
    // The stop is requested inside the perform handler, so it arrives after the request has
    // reached the app.
    source.request_stop();
  });
  EXPECT_EQ(describe(perform("{}", 30, source.get_token())), "cancelled");
  ASSERT_TRUE(app->waitUntil([](const auto& r) { return r.cancellations.size() == 1; }));
  // The cancel carries the identifier of the request that was sent.
  EXPECT_EQ(app->record().cancellations[0], app->record().requests[0]->requestIdentifier());
}

TEST_F(MCPXPCClientTest, AnEventSentBeforeTheSubscriptionReplyReachesTheHandler) {
  connected();
  app->onSubscribe([this](Ref<MCPXPCSubscription> subscription, auto reply) {
    // The event goes out before the reply, so the client must already hold the handler when the
    // subscribe request is sent.
    app->sendEvent(subscription->subscriptionIdentifier(), bytesOf("early"));
    reply(std::make_shared<const MCPXPCResponse>(1, bytesOf("{}"), std::nullopt));
  });
  Events events;
  auto outcome = subscribe(events);
  ASSERT_EQ(describe(outcome), "success");
  ASSERT_TRUE(events.waitForCount(1));
  const auto subscription = app->record().subscriptions.at(0);
  EXPECT_EQ(subscription->resourceURI(), "orvane://status");
  // Unknown identifiers and invalid events are dropped; a valid one arrives.
  app->sendEvent("someone-else", bytesOf("x"));
  // Schema version 2 makes this event invalid. It and the unknown identifier add nothing, so the
  // second result seen is "late".
  app->sendEvent(subscription->subscriptionIdentifier(), bytesOf("invalid"), /*schemaVersion=*/2);
  app->sendEvent(subscription->subscriptionIdentifier(), bytesOf("late"));
  ASSERT_TRUE(events.waitForCount(2));
  EXPECT_EQ(events.seen(), (std::vector<std::string>{"early", "late"}));
}

TEST_F(MCPXPCClientTest, ASubscriptionEndsOnceByCancelOrByDroppingItsHandle) {
  connected();
  Events events;
  auto first = subscribe(events);
  auto second = subscribe(events);
  ASSERT_EQ(describe(first), "success");
  ASSERT_EQ(describe(second), "success");
  auto& handle = std::get<std::shared_ptr<MCPXPCClientSubscription>>(first);
  handle->cancel();
  // The second cancel adds nothing: the app records exactly two cancellations, one for each
  // subscription.
  handle->cancel();
  // Dropping the last handle to the second subscription cancels it as well.
  std::get<std::shared_ptr<MCPXPCClientSubscription>>(second).reset();
  ASSERT_TRUE(app->waitUntil([](const auto& r) { return r.cancellations.size() == 2; }));
  const auto record = app->record();
  EXPECT_EQ(record.cancellations[0], record.subscriptions[0]->subscriptionIdentifier());
  EXPECT_EQ(record.cancellations[1], record.subscriptions[1]->subscriptionIdentifier());
  // Their handlers are gone: events for them reach nobody.
  app->sendEvent(record.subscriptions[0]->subscriptionIdentifier(), bytesOf("x"));
  // The request's round trip follows the event on the same connection, so by the time its reply
  // arrives the event has been dealt with, and an empty list shows it reached no handler.
  EXPECT_EQ(nextRequest(), "success (sent)");
  EXPECT_TRUE(events.seen().empty());
}

TEST_F(MCPXPCClientTest, ASubscriptionRefusedByTheAppLeavesNoHandlerAndSendsNoCancel) {
  connected();
  app->onSubscribe([](auto, auto reply) {
    reply(std::make_shared<const MCPXPCResponse>(1, std::nullopt, MCPXPCError("APP_BUSY", "Busy.", true)));
  });
  Events events;
  EXPECT_EQ(describe(subscribe(events)), "remote(code: \"APP_BUSY\", message: \"Busy.\", retryable: true)");
  // An event for it, then a request on the same connection: the event is
  // handled before the request's reply.
  app->sendEvent(app->record().subscriptions.at(0)->subscriptionIdentifier(), bytesOf("after refusal"));
  EXPECT_EQ(nextRequest(), "success (sent)");
  EXPECT_TRUE(events.seen().empty());
  EXPECT_TRUE(app->record().cancellations.empty());
}

// ---- the app's close, connection loss and disconnect ----

TEST_F(MCPXPCClientTest, CloseReasonTable) {
  const struct {
    std::int64_t reason;
    std::string error;
  } cases[] = {{0, "appNotRunning"}, {1, "mcpDisabled"}, {2, "clientRevoked"},
               {3, "appNotRunning"}, {4, "appNotRunning"}, {5, "appNotRunning"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    {
      std::lock_guard lock(mutex);
      // Cleared on each row, because reasons recorded on earlier rows stay in the fixture.
      closeReasons.clear();
    }
    // Each row's connect replaces the connection left by the previous row.
    connected();
    Events events;
    const auto subscription = subscribe(events);
    ASSERT_EQ(describe(subscription), "success");
    EXPECT_TRUE(app->sendClosed(c.reason));
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.seen(), std::vector<std::string>{c.error});
    {
      std::lock_guard lock(mutex);
      // The callback gets the raw reason as an MCPXPCCloseReason, once per notice.
      EXPECT_EQ(closeReasons, std::vector<MCPXPCCloseReason>{static_cast<MCPXPCCloseReason>(c.reason)});
    }
    // After the notice, requests fail with the reason's error even though the connection is still
    // open.
    EXPECT_EQ(nextRequest(), c.error);
    // The app then ends the connection; the reason's error stays.
    app->dropConnections();
    // Waits until every connection the app has seen has ended, including those from earlier rows.
    ASSERT_TRUE(app->waitUntil([](const auto& r) { return r.endedConnections == r.connections; }));
    // The later loss of the connection does not replace the reason's error with appNotRunning.
    EXPECT_EQ(nextRequest(), c.error);
  }
}

TEST_F(MCPXPCClientTest, AnInvalidCloseIsAnsweredAndChangesNothing) {
  connected();
  // 9 is outside the reason table: no reason is recorded, and the connection keeps serving
  // requests.
  EXPECT_TRUE(app->sendClosed(9));
  EXPECT_EQ(nextRequest(), "success (sent)");
  std::lock_guard lock(mutex);
  EXPECT_TRUE(closeReasons.empty());
}

TEST_F(MCPXPCClientTest, AClosedNoticeAfterTheClientIsGoneIsOnlyAnswered) {
  connected();
  // The client is dropped before the notice arrives, so no callback may record a reason.
  client.reset();
  EXPECT_TRUE(app->sendClosed(1));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(closeReasons.empty());
}

TEST_F(MCPXPCClientTest, APendingRequestFailsWithTheCloseReasonWhenTheConnectionThenEnds) {
  connected();
  app->onPerform([this](auto, auto reply) { app->keep([reply] { (void)reply; }); });
  auto pending = spawn(client->perform("a", bytesOf("{}"), 30));
  ASSERT_TRUE(app->waitUntil([](const auto& r) { return r.requests.size() == 1; }));
  EXPECT_TRUE(app->sendClosed(2));
  // The close notice comes before the drop, so the pending request fails with that reason's error,
  // clientRevoked, and not with appNotRunning.
  app->dropConnections();
  ASSERT_EQ(pending.wait_for(kWaitBound), std::future_status::ready);
  try {
    pending.get();
    ADD_FAILURE() << "the request succeeded";
  } catch (const Error& error) {
    EXPECT_EQ(describe(error), "clientRevoked");
  }
}

TEST_F(MCPXPCClientTest, LosingTheConnectionFailsHandlersAndRequestsWithAppNotRunning) {
  connected();
  Events events;
  const auto subscription = subscribe(events);
  ASSERT_EQ(describe(subscription), "success");
  // Losing the connection fails the subscription and later requests with appNotRunning until a new
  // connect succeeds.
  app->dropConnections();
  ASSERT_TRUE(events.waitForCount(1));
  EXPECT_EQ(events.seen(), std::vector<std::string>{"appNotRunning"});
  EXPECT_EQ(nextRequest(), "appNotRunning");
  connected();
  EXPECT_EQ(nextRequest(), "success (sent)");
}

TEST_F(MCPXPCClientTest, DisconnectTellsTheAppAndEndsTheConnection) {
  connected();
  Events events;
  const auto subscription = subscribe(events);
  ASSERT_EQ(describe(subscription), "success");
  // disconnect sends a close with the normal reason, ends the connection and fails the
  // subscription with appNotRunning.
  client->disconnect();
  ASSERT_TRUE(events.waitForCount(1));
  EXPECT_EQ(events.seen(), std::vector<std::string>{"appNotRunning"});
  EXPECT_TRUE(app->waitUntil([](const auto& r) { return r.closes.size() == 1 && r.endedConnections == 1; }));
  EXPECT_EQ(app->record().closes, std::vector<MCPXPCCloseReason>{MCPXPCCloseReason::normal});
  EXPECT_EQ(nextRequest(), "appNotRunning");
  // Without a connection nothing is sent.
  client->disconnect();
  EXPECT_EQ(app->record().closes.size(), 1u);
}

}  // namespace
}  // namespace orvane
