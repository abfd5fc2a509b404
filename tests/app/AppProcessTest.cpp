// The signed stand-in app driven through the real broker: the broker is
// socket-activated in the test's runtime directory, the app runs from a
// fixture bundle with a state directory of its own, and from the bundle's
// helper path a signed scripted helper speaks the app's protocol: AppTestPeer
// message by message, or AppLinkTestClient through the helper's XPC client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/TrustedClientStore.h"
#include "broker-vocabulary/MCPBrokerConstants.h"
#include "platform/support/BoundedJson.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildOptions;
using testing::ChildProcess;

// Both bundle paths come from compile definitions. kRuntimeDirectory is bound once, so the
// broker's socket, the app and every helper of every test share one XDG_RUNTIME_DIR.
const fs::path kPeerBundle = ORVANE_TEST_PEER_BUNDLE;
const fs::path kClientBundle = ORVANE_TEST_CLIENT_BUNDLE;
const fs::path& kRuntimeDirectory = testing::processRuntimeDirectory();

// The JSON after a result line's first word ("payload {...}" -> {...}).
json jsonAfter(const std::string& line, const std::string& word) {
  // EXPECT only records the failure. The early return then hands back null JSON, so the caller's
  // later comparisons fail instead of the parse running on a line that has the wrong prefix.
  EXPECT_TRUE(line.starts_with(word + " ")) << line;
  if (!line.starts_with(word + " ")) return nullptr;
  // With allow_exceptions set to false, malformed text gives a discarded value instead of
  // throwing, so a bad reply fails its comparison and the test goes on.
  return json::parse(line.substr(word.size() + 1), nullptr, false);
}

// The reply payload's status of a tool call, or of an event line.
json statusOfReply(const std::string& line) { return jsonAfter(line, "payload")["status"]; }
// The event's JSON is found after the third space.
json statusOfEvent(const std::string& line) {
  // For "event v1 s1 {"a":1}" the searches find spaces at 5, 8 and 11, and the JSON starts at 12.
  const auto parts = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);  // "event v1 <id> "
  EXPECT_TRUE(line.starts_with("event v1 ")) << line;
  // A line with fewer than three spaces, such as "ended", gives null JSON.
  return parts == std::string::npos ? json() : json::parse(line.substr(parts + 1), nullptr, false);
}

// Each test gets a broker of its own before its body runs. The app is started only when a test
// asks for it, and the helper on its first command. TearDown stops them in the order app, helper,
// broker.
class AppProcessTest : public ::testing::Test {
 protected:
  // The bundle decides which broker, app and helper binaries run. AppLinkProcessTest passes the
  // client bundle instead.
  explicit AppProcessTest(fs::path bundle = kPeerBundle) : bundle_(std::move(bundle)) {}

  void SetUp() override { startBroker(); }

  // The app goes first so its standard error can be checked while the helper is still connected.
  // Every test that leaves the app running therefore also requires it to have written nothing on
  // standard error.
  void TearDown() override {
    if (app_) {
      EXPECT_EQ(stopApp(), "");
    }
    if (peer_) {
      // The scripted helper ends with its input, having reported nothing.
      peer_->closeInput();
      // waitExit is empty when the helper did not end. This is the same case that runAppToItsEnd
      // reports as "still running".
      EXPECT_TRUE(peer_->waitExit().has_value());
      EXPECT_EQ(peer_->readErrorOutput(), "");
      peer_.reset();
    }
    // The broker's exit status is not checked.
    if (broker_) broker_->kill(SIGTERM);
  }

  // The test creates the listening socket itself at the broker's service name under the runtime
  // directory and passes it in as the activation socket. A restart can therefore put a new broker
  // at the same path.
  void startBroker() {
    const int socket = testing::listeningSocket(kRuntimeDirectory / std::string(MCPBrokerConstants::serviceName));
    broker_ = std::make_unique<ChildProcess>(
        ChildOptions{.arguments = {(bundle_ / "Contents/XPCServices/OrvaneMCPBroker.xpc/Contents/MacOS/OrvaneMCPBroker")
                                       .string()},
                     .environment = {"XDG_RUNTIME_DIR=" + kRuntimeDirectory.string()},
                     .activationSocket = socket});
    ::close(socket);
  }

  // Starts the app and waits until the broker has its endpoint.
  void startApp(std::vector<std::string> flags = {}) {
    // The executable becomes argv[0], ahead of the test's flags.
    flags.insert(flags.begin(), (bundle_ / "Contents/MacOS/Orvane").string());
    app_ = std::make_unique<ChildProcess>(ChildOptions{
        .arguments = flags,
        .environment = {"XDG_RUNTIME_DIR=" + kRuntimeDirectory.string(), "XDG_STATE_HOME=" + state_.path().string()}});
    // The app's first standard-output line must be this event. Each appEvent call reads the next
    // line, so a test has to consume events in the order the app writes them, or later comparisons
    // will be off by one.
    ASSERT_EQ(appEvent(), json({{"event", "registered"}}));
  }

  // SIGTERM ends it cleanly; what it wrote on standard error.
  std::string stopApp() {
    // kill returns the wait status. The app must end with 0 on SIGTERM.
    const int status = app_->kill(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string errors = app_->readErrorOutput();
    // Resetting app_ keeps TearDown from stopping the app a second time.
    app_.reset();
    return errors;
  }

  json appEvent() {
    const auto line = app_->readLine();
    // End of output turns into a string, so a comparison against an event object fails and prints
    // something readable.
    return line ? json::parse(*line, nullptr, false) : json("end of output");
  }

  // The helper is started by the first command and then kept. Its state carries across commands:
  // the current connection, the signing key and the last challenge. For example, new-key changes
  // every later hello.
  ChildProcess& peer() {
    if (!peer_) {
      peer_ = std::make_unique<ChildProcess>(
          ChildOptions{.arguments = {(bundle_ / "Contents/Helpers/OrvaneMCP").string()},
                       .environment = {"XDG_RUNTIME_DIR=" + kRuntimeDirectory.string()}});
    }
    return *peer_;
  }
  // A helper that has ended gives "end of output" for this and every later command.
  std::string command(const std::string& line) { return peer().command(line).value_or("end of output"); }

  // A new connection and the whole handshake; the proof's result line.
  std::string handshake(const std::string& client) {
    // Each handshake opens a new connection. The helper invalidates the one before it.
    EXPECT_EQ(command("connect"), "connect ok");
    EXPECT_TRUE(command("hello " + client).starts_with("challenge ")) << client;
    // The result is "trusted ...", "pending ..." or "error ...".
    return command("proof good");
  }

  // A client of a fresh app, paired by the user's approval.
  void pairAndApprove(const std::string& client) {
    ASSERT_TRUE(handshake(client).starts_with("pending "));
    ASSERT_EQ(appEvent()["event"], "pairingRequested");
    app_->send("approve " + client);
    ASSERT_EQ(appEvent(), json({{"event", "clientTrusted"}, {"clientIdentifier", client}}));
    ASSERT_TRUE(handshake(client).starts_with("trusted "));
  }

  // state_ outlives each stopApp and startApp pair, and runAppToItsEnd uses it too.
  const fs::path bundle_;
  testing::ScratchDirectory state_{"orvane-app-state"};
  std::unique_ptr<ChildProcess> broker_;
  std::unique_ptr<ChildProcess> app_;
  std::unique_ptr<ChildProcess> peer_;
};

// The app runs without --trust-new-clients, so a good proof only yields a pending pairing. The
// trust that approval grants has to be read back from state_ after a restart.
TEST_F(AppProcessTest, PairingWaitsForApprovalAndTheTrustSurvivesARestart) {
  startApp();
  const json pairing = jsonAfter(handshake("client-1"), "pending");
  EXPECT_EQ(pairing["clientIdentifier"], "client-1");
  // "Test client" is the name the helper uses when a hello gives none.
  EXPECT_EQ(pairing["displayName"], "Test client");
  EXPECT_FALSE(pairing["requestIdentifier"].get<std::string>().empty());
  EXPECT_EQ(appEvent(),
            json({{"event", "pairingRequested"}, {"clientIdentifier", "client-1"}, {"displayName", "Test client"}}));
  // A client that is still pending may not call tools.
  EXPECT_TRUE(command("perform orvane_get_status {}").starts_with("error CLIENT_UNPAIRED ")) << "not yet approved";

  app_->send("approve client-1");
  EXPECT_EQ(appEvent(), json({{"event", "clientTrusted"}, {"clientIdentifier", "client-1"}}));
  // The result must be exactly this JSON: the identifier and the display name, and nothing else.
  EXPECT_EQ(handshake("client-1"), R"(trusted {"clientIdentifier":"client-1","displayName":"Test client"})");
  EXPECT_TRUE(command("perform orvane_get_status {}").starts_with("payload {"));

  EXPECT_EQ(stopApp(), "");
  // The new app process reads the file that the approval wrote under state_.
  startApp();
  EXPECT_TRUE(handshake("client-1").starts_with("trusted ")) << "the pairing survives a restart";
  // The identifier alone is not enough: a new key asks for approval again.
  EXPECT_EQ(command("new-key"), "new-key ok");
  EXPECT_TRUE(handshake("client-1").starts_with("pending "));
  EXPECT_EQ(appEvent()["event"], "pairingRequested");
}

// With --trust-new-clients every verified proof is trusted at once, so any trust a failing proof
// gained would show up here as a clientTrusted event.
TEST_F(AppProcessTest, AProofThatFailsIsRefusedAndNeverTrusted) {
  startApp({"--trust-new-clients"});
  // "bad" signs a changed transcript, "empty" sends no signature, and "stale" signs correctly but
  // under a random challenge identifier.
  for (const std::string kind : {"bad", "empty", "stale"}) {
    SCOPED_TRACE(kind);
    const std::string client = "refused-" + kind;
    ASSERT_EQ(command("connect"), "connect ok");
    ASSERT_TRUE(command("hello " + client).starts_with("challenge "));
    EXPECT_TRUE(command("proof " + kind).starts_with("error INVALID_ARGUMENT "));
    // After one refused proof, even a good one for the same challenge is refused.
    EXPECT_TRUE(command("proof good").starts_with("error INVALID_ARGUMENT ")) << "one proof per challenge";
    EXPECT_TRUE(command("perform orvane_get_status {}").starts_with("error CLIENT_UNPAIRED "));
  }
  // The app's next trust goes to the client that proved its key, not to any before.
  EXPECT_TRUE(handshake("accepted").starts_with("trusted "));
  // appEvent reads the app's next line. A clientTrusted event for any refused client would have
  // come first and failed this check.
  EXPECT_EQ(appEvent(), json({{"event", "clientTrusted"}, {"clientIdentifier", "accepted"}}));
}

TEST_F(AppProcessTest, RequestsBeforeAuthenticationOrPastTheirDeadlineAreRefused) {
  startApp({"--trust-new-clients"});
  ASSERT_EQ(command("connect"), "connect ok");
  EXPECT_TRUE(command("perform orvane_get_status {}").starts_with("error CLIENT_UNPAIRED "));
  EXPECT_TRUE(command("subscribe orvane://status").starts_with("error CLIENT_UNPAIRED "));
  ASSERT_TRUE(command("hello client-1").starts_with("challenge "));
  EXPECT_TRUE(command("perform orvane_get_status {}").starts_with("error CLIENT_UNPAIRED ")) << "while challenged";
  ASSERT_TRUE(command("proof good").starts_with("trusted "));
  // perform-expired sets the deadline one second in the past. The refusal must leave the language
  // alone, and the last line of the test checks this.
  EXPECT_TRUE(command("perform-expired orvane_set_language {\"language\":\"de\"}").starts_with("error APP_BUSY "));
  EXPECT_TRUE(command("subscribe orvane://activity").starts_with("error INVALID_ARGUMENT "));
  EXPECT_EQ(statusOfReply(command("perform orvane_get_status {}"))["language"], "system") << "nothing changed";
}

// Each entry holds a tool call, the status member it changes and that member's expected value.
TEST_F(AppProcessTest, EachToolChangesTheStatusAndItsSubscriptionsHearIt) {
  const struct {
    const char* call;
    const char* member;
    json value;
  } calls[] = {
      {R"(orvane_set_session {"mode":"display","duration":"hours4"})", "session",
       {{"active", true}, {"mode", "display"}, {"duration", "hours4"}}},
      {R"(orvane_stop_session {"requestId":"stop-1"})", "session", {{"active", false}}},
      {R"(orvane_set_battery_threshold {"percent":25})", "batteryThreshold", 25},
      {R"(orvane_set_launch_at_login {"enabled":true})", "launchAtLogin", true},
      {R"(orvane_set_language {"language":"ja"})", "language", "ja"},
  };
  startApp({"--trust-new-clients"});
  ASSERT_TRUE(handshake("client-1").starts_with("trusted "));
  ASSERT_EQ(appEvent()["event"], "clientTrusted");
  // A subscription's reply carries the current status, and the initial language is "system".
  ASSERT_EQ(jsonAfter(command("subscribe orvane://status"), "payload")["language"], "system");
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    const json status = statusOfReply(command(std::string("perform ") + c.call));
    json changed = status[c.member];
    // Only objects carry startedAt. It is dropped because the expected session values leave it
    // out.
    if (changed.is_object()) changed.erase("startedAt");
    EXPECT_EQ(changed, c.value);
    // Each change must produce one subscription event whose payload equals the reply's status, and
    // one statusChanged line from the app.
    EXPECT_EQ(statusOfEvent(command("next")), status);
    EXPECT_EQ(appEvent(), json({{"event", "statusChanged"}, {"status", status}}));
  }
  const json read = jsonAfter(command("perform read:orvane://status {}"), "payload");
  EXPECT_EQ(read["language"], "ja");
  // The activity log holds one entry per call: five.
  EXPECT_EQ(jsonAfter(command("perform read:orvane://activity {}"), "payload")["entries"].size(), std::size(calls));
}

TEST_F(AppProcessTest, ACancelledSubscriptionHearsNoMore) {
  startApp({"--trust-new-clients"});
  ASSERT_TRUE(handshake("client-1").starts_with("trusted "));
  // Two subscriptions to the same URI on one connection are allowed. The next check shows that
  // their identifiers differ.
  ASSERT_TRUE(command("subscribe orvane://status").starts_with("payload "));
  ASSERT_TRUE(command("subscribe orvane://status").starts_with("payload "));
  ASSERT_TRUE(command(R"(perform orvane_set_language {"language":"de"})").starts_with("payload "));
  // "event v1 " is 9 characters long. For "event v1 abc {...}" the identifier is "abc", the text
  // up to the next space.
  const auto subscriptionOf = [](const std::string& event) { return event.substr(9, event.find(' ', 9) - 9); };
  // These are the two events from the "de" change, one for each subscription. Which subscription
  // comes first follows the order of delivery.
  const std::string first = subscriptionOf(command("next"));
  const std::string second = subscriptionOf(command("next"));
  ASSERT_NE(first, second);
  // The subscription is cancelled by its identifier.
  EXPECT_EQ(command("cancel " + first), "cancel ok");
  // Each change goes to every live subscription before the next change's
  // events: the next two events are both the second subscription's.
  for (const char* language : {"fr", "es"}) {
    ASSERT_TRUE(command(std::string(R"(perform orvane_set_language {"language":")") + language + "\"}")
                    .starts_with("payload "));
  }
  for (const char* language : {"fr", "es"}) {
    const std::string event = command("next");
    EXPECT_EQ(subscriptionOf(event), second) << event;
    EXPECT_EQ(statusOfEvent(event)["language"], language);
  }
}

TEST_F(AppProcessTest, ACancelledRequestHeldByADelayIsNeverCarriedOut) {
  // The app holds each reply for the delay. send returns at once, so the cancel can go out while
  // the request is still held.
  startApp({"--trust-new-clients", "--delay-replies", "1000"});
  ASSERT_TRUE(handshake("client-1").starts_with("trusted "));
  const std::string sent = command(R"(send orvane_set_language {"language":"de"})");
  ASSERT_TRUE(sent.starts_with("sent "));
  // substr(5) drops the "sent " prefix and leaves the request identifier.
  EXPECT_EQ(command("cancel " + sent.substr(5)), "cancel ok");
  // Held as long as the cancelled one and sent after it.
  const json status = statusOfReply(command(R"(perform orvane_set_launch_at_login {"enabled":true})"));
  EXPECT_EQ(status["launchAtLogin"], true);
  // The language is still "system", which shows the cancelled set_language was never applied.
  EXPECT_EQ(status["language"], "system");
}

TEST_F(AppProcessTest, BadArgumentsAreRefusedWithInvalidArgument) {
  startApp({"--trust-new-clients"});
  ASSERT_TRUE(handshake("client-1").starts_with("trusted "));
  // The calls refused here are a threshold of 50, a session mode of "system", an array in place of
  // an object, an unknown tool, and text after an embedded NUL.
  const std::string calls[] = {R"(orvane_set_battery_threshold {"percent":50})",
                               R"(orvane_set_session {"mode":"system"})", R"(orvane_set_language ["de"])",
                               "orvane_reboot {}", std::string(R"(orvane_set_language {"language":"de"})") + '\0' + "x"};
  for (const std::string& call : calls) {
    SCOPED_TRACE(call);
    EXPECT_TRUE(command("perform " + call).starts_with("error INVALID_ARGUMENT ")) << call;
  }
  const json status = statusOfReply(command("perform orvane_get_status {}"));
  // 20 and "system" are the initial values. No refused call may change them.
  EXPECT_EQ(status["batteryThreshold"], 20);
  EXPECT_EQ(status["language"], "system");
}

TEST_F(AppProcessTest, AClosingReasonReachesTheHelperAndTheAppEndsTheConnection) {
  const struct {
    int reason;
    const char* afterwards;  // the next handshake's result
  } cases[] = {{1, "trusted "}, {2, "pending "}};  // 2 revokes the pairing
  // No --trust-new-clients here, so each case's client is paired through approval.
  startApp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string client = "client-" + std::to_string(c.reason);
    pairAndApprove(client);
    ASSERT_TRUE(command("subscribe orvane://status").starts_with("payload "));
    // "close <client> <reason>" on the app's standard input ends that client's connection with the
    // reason.
    app_->send("close " + client + " " + std::to_string(c.reason));
    // The helper records the closed callback first, then the connection's invalidation as "ended".
    EXPECT_EQ(command("next"), "closed " + std::to_string(c.reason));
    EXPECT_EQ(command("next"), "ended");
    EXPECT_TRUE(handshake(client).starts_with(c.afterwards));
  }
}

// Each case starts an app whose scripted fault is aimed at one step. With --malformed, hello gives
// a challenge of 0 transcript bytes, proof gives trusted with no client JSON ("-"), and perform
// gives neither value nor error ("none").
TEST_F(AppProcessTest, ScriptedFaultsShapeTheReplies) {
  const struct {
    std::vector<std::string> flags;
    std::string command;  // after a trusted handshake, unless it is a handshake step
    std::string expected;  // prefix of the result
  } cases[] = {
      {{"--malformed", "hello"}, "hello", "challenge 0"},
      {{"--error-and-payload", "hello"}, "hello", "challenge "},
      {{"--malformed", "proof"}, "proof", "trusted -"},
      {{"--error-and-payload", "perform"}, "perform orvane_get_status {}", "payload {"},
      {{"--malformed", "perform"}, "perform orvane_get_status {}", "none"},
      {{"--error-and-payload", "subscribe"}, "subscribe orvane://status", "payload {"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags[0] + " " + c.flags[1]);
    auto flags = c.flags;
    flags.push_back("--trust-new-clients");
    startApp(flags);
    std::string result;
    ASSERT_EQ(command("connect"), "connect ok");
    if (c.command == "hello") {
      result = command("hello client-1");
    } else {
      ASSERT_TRUE(command("hello client-1").starts_with("challenge "));
      result = command("proof good");
      if (c.command != "proof") {
        ASSERT_TRUE(result.starts_with("trusted "));
        result = command(c.command);
      }
    }
    EXPECT_TRUE(result.starts_with(c.expected)) << result;
    // With --error-and-payload the reply carries an APP_BUSY error after its value. With
    // --malformed it carries none.
    EXPECT_EQ(c.flags[0] == "--error-and-payload", result.find(" error APP_BUSY ") != std::string::npos) << result;
    // The app is stopped so the next case starts a new one. The helper and the broker are kept,
    // and each case's connect opens a new connection.
    EXPECT_EQ(stopApp(), "");
  }
}

TEST_F(AppProcessTest, TheAppRegistersAgainWhenTheBrokerRestarts) {
  startApp();
  // SIGKILL gives the broker no chance to end cleanly. The app's second "registered" line shows
  // that it registered again with the new broker.
  broker_->kill(SIGKILL);
  startBroker();
  EXPECT_EQ(appEvent(), json({{"event", "registered"}}));
  // The app has no --trust-new-clients, so the handshake stays pending.
  EXPECT_TRUE(handshake("client-1").starts_with("pending "));
  EXPECT_EQ(appEvent()["event"], "pairingRequested");
  // Depending on when the new broker listens, the app may have had to wait for it.
  const std::string errors = stopApp();
  // Only this exact retry message is allowed on standard error.
  EXPECT_TRUE(errors.empty() || errors == "Orvane: the broker cannot be reached; trying again every second\n")
      << errors;
}

// JSON from a helper is read within the nesting bound that the helper keeps
// for JSON from the app: up to it, a read and a hello go through; past it, or
// far past it, each is refused as invalid and nothing changes.
TEST_F(AppProcessTest, JsonFromAHelperNestedPastTheBoundIsRefusedAsInvalid) {
  // The test checks exactly at the bound, one past it, and far past it.
  constexpr int kBound = support::maxJsonNestingDepth;
  const auto payload = [](int depth) {
    // The outer object counts as one level. For depth 3 the payload is {"extra":[[]]}, three
    // levels.
    return R"({"extra":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  startApp({"--trust-new-clients"});
  ASSERT_EQ(command("connect"), "connect ok");
  EXPECT_EQ(command("hello-nested client-1 " + std::to_string(kBound + 1)),
            "error INVALID_ARGUMENT The presentation is nested too deeply.");
  EXPECT_EQ(command("hello-nested client-1 100000"), "error INVALID_ARGUMENT The presentation is nested too deeply.");
  // A presentation nested exactly to the bound is accepted.
  ASSERT_TRUE(command("hello-nested client-1 " + std::to_string(kBound)).starts_with("challenge "));
  ASSERT_TRUE(command("proof good").starts_with("trusted "));
  EXPECT_EQ(appEvent(), json({{"event", "clientTrusted"}, {"clientIdentifier", "client-1"}}));

  // Extra arguments at the bound do not stop a read.
  EXPECT_EQ(jsonAfter(command("perform read:orvane://status " + payload(kBound)), "payload")["schemaVersion"], 1);
  for (const int depth : {kBound + 1, 100'000}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(command("perform read:orvane://status " + payload(depth)),
              "error INVALID_ARGUMENT The arguments are nested too deeply.");
    // Here depth arrays sit inside the object, so the nesting is one more than depth. For kBound +
    // 1 it is kBound + 2.
    EXPECT_EQ(command(R"(perform orvane_set_language {"language":"de","extra":)" + std::string(depth, '[') +
                      std::string(depth, ']') + "}"),
              "error INVALID_ARGUMENT The arguments are nested too deeply.");
  }
  EXPECT_EQ(statusOfReply(command("perform orvane_get_status {}"))["language"], "system") << "nothing changed";
}

// The trusted-clients file: only a regular file (a symbolic link to one is
// followed) of at most the size that the app's own limits allow is read;
// anything else is reported, the app ends with 1 at once and the file stays.
class TrustedClientsFileTest : public AppProcessTest {
 protected:
  // The file lives under the state directory given as XDG_STATE_HOME.
  fs::path file() const { return state_.path() / "orvane/trusted-clients.json"; }

  // Runs the app to its end: its exit status and standard error.
  std::pair<int, std::string> runAppToItsEnd() {
    // No registration is awaited. Each case expects the app to end by itself because of the file.
    ChildProcess app(ChildOptions{
        .arguments = {(bundle_ / "Contents/MacOS/Orvane").string()},
        .environment = {"XDG_RUNTIME_DIR=" + kRuntimeDirectory.string(), "XDG_STATE_HOME=" + state_.path().string()}});
    const auto status = app.waitExit();
    if (!status) return {-1, "still running"};
    // A death by signal reads as -1.
    return {WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, app.readErrorOutput()};
  }
};

TEST_F(TrustedClientsFileTest, AnythingButARegularFileOfSensibleSizeIsRefused) {
  // The size bound is the store's own constant, so the expected message follows it.
  const std::uintmax_t bound = app::TrustedClientStore::kMaximumFileBytes;
  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string problem;
  } cases[] = {
      {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file:"},
      {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
       "not a regular file:"},
      {"a directory", [](const fs::path& path) { fs::create_directory(path); }, "not a regular file:"},
      {"one byte past the bound",
       [bound](const fs::path& path) {
         // The file is created empty and then extended to one byte past the bound. The expected
         // message shows that size is judged before the contents.
         std::ofstream(path) << "";
         fs::resize_file(path, bound + 1);
       },
       "larger than " + std::to_string(bound) + " bytes:"},
      {"a valid file past the bound",
       [bound](const fs::path& path) {
         // The JSON stays valid but is larger than the bound. Entries are added until they alone
         // exceed it. With a bound of 100 and 30-byte entries, writes at 0, 30, 60 and 90 give 120
         // bytes.
         std::ofstream text(path);
         text << R"({"schemaVersion":1,"clients":[)";
         const std::string entry = R"({"clientIdentifier":"c","displayName":")" + std::string(64 * 1024, 'n') +
                                   R"(","publicKey":"BA=="},)";
         for (std::uintmax_t written = 0; written <= bound; written += entry.size()) text << entry;
         // A last entry with no trailing comma closes the array and the object.
         text << R"({"clientIdentifier":"c","displayName":"n","publicKey":"BA=="}]})";
       },
       "larger than " + std::to_string(bound) + " bytes:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(file().parent_path());
    c.make(file());
    // symlink_status compares a link as a link, not as what it points to.
    const auto before = fs::symlink_status(file()).type();
    const auto [status, errors] = runAppToItsEnd();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors, "Orvane: " + c.problem + " " + file().string() + "\n");
    EXPECT_EQ(fs::symlink_status(file()).type(), before) << "left as it was";
    // remove_all also clears the directory case before the next one.
    fs::remove_all(file());
  }
}

TEST_F(TrustedClientsFileTest, ALinkToARegularFileIsFollowed) {
  startApp({"--trust-new-clients"});
  ASSERT_TRUE(handshake("client-1").starts_with("trusted "));
  EXPECT_EQ(appEvent()["event"], "clientTrusted");
  EXPECT_EQ(stopApp(), "");
  // The first run wrote the file. It is moved away and replaced by a link to its new place.
  fs::rename(file(), state_.path() / "kept-elsewhere.json");
  fs::create_symlink(state_.path() / "kept-elsewhere.json", file());

  startApp();
  EXPECT_TRUE(handshake("client-1").starts_with("trusted ")) << "read through the link";
}

TEST_F(TrustedClientsFileTest, TemporaryFilesOfDeadWritersAreRemovedAtStart) {
  // A writer that has ended (reaped, so its number is free) and one that runs.
  ChildProcess ended(ChildOptions{.arguments = {"/bin/true"}});
  ASSERT_TRUE(ended.waitExit().has_value());
  // /bin/cat keeps running while the test holds it, so its PID stands for a live writer.
  ChildProcess running(ChildOptions{.arguments = {"/bin/cat"}});
  fs::create_directories(file().parent_path());
  const fs::path dead = file().string() + ".tmp-" + std::to_string(ended.pid());
  const fs::path live = file().string() + ".tmp-" + std::to_string(running.pid());
  const fs::path other = file().string() + ".tmp-notanumber";
  // Each file holds a valid, empty store, so only the part of its name after ".tmp-" decides its
  // fate.
  for (const auto& path : {dead, live, other}) std::ofstream(path) << R"({"schemaVersion":1,"clients":[])";

  startApp();
  // These checks run right after startApp returns. By the time the app has registered, its cleanup
  // must already be done.
  EXPECT_FALSE(fs::exists(dead)) << "a killed write's file";
  EXPECT_TRUE(fs::exists(live)) << "a live writer's file";
  EXPECT_TRUE(fs::exists(other)) << "not a writer's file";
}

// The helper's XPC client against the stand-in app, through the real broker.
class AppLinkProcessTest : public AppProcessTest {
 protected:
  // The client bundle's helper speaks its own vocabulary: "approvalRequired", "authenticated",
  // "subscribed", and errors named as in the client.
  AppLinkProcessTest() : AppProcessTest(kClientBundle) {}
};

TEST_F(AppLinkProcessTest, ConnectWaitsForApprovalThenRequestsGoThrough) {
  startApp();
  EXPECT_EQ(command("connect"), "approvalRequired link-client");
  EXPECT_EQ(appEvent()["event"], "pairingRequested");
  EXPECT_EQ(command("perform orvane_get_status {}"), "error clientUnpaired");
  app_->send("approve link-client");
  EXPECT_EQ(appEvent()["event"], "clientTrusted");
  EXPECT_EQ(command("connect"), "authenticated link-client");
  EXPECT_EQ(statusOfReply(command(R"(perform orvane_set_language {"language":"ko"})"))["language"], "ko");
  EXPECT_EQ(jsonAfter(command("perform read:orvane://status {}"), "payload")["language"], "ko");
  // The app's own error code passes through as "remote INVALID_ARGUMENT".
  EXPECT_EQ(command(R"(perform orvane_set_battery_threshold {"percent":50})"), "error remote INVALID_ARGUMENT");
}

TEST_F(AppLinkProcessTest, ASubscriptionReceivesEachStatusEvent) {
  startApp({"--trust-new-clients"});
  ASSERT_EQ(command("connect"), "authenticated link-client");
  ASSERT_EQ(command("subscribe"), "subscribed");
  for (const int percent : {12, 18, 30}) {
    SCOPED_TRACE(percent);
    const std::string call = R"(perform orvane_set_battery_threshold {"percent":)" + std::to_string(percent) + "}";
    const json status = statusOfReply(command(call));
    EXPECT_EQ(status["batteryThreshold"], percent);
    // The event's JSON must equal the status from the reply.
    EXPECT_EQ(jsonAfter(command("next"), "event"), status);
  }
}

TEST_F(AppLinkProcessTest, TheAppKilledDuringARequestEndsItWithAppNotRunningAtOnce) {
  // --no-reply perform means the app never answers a perform, so the request started here stays
  // open until the app dies.
  startApp({"--trust-new-clients", "--no-reply", "perform"});
  ASSERT_EQ(command("connect"), "authenticated link-client");
  ASSERT_EQ(command("subscribe"), "subscribed");
  ASSERT_EQ(command("start orvane_get_status {}"), "started");
  app_->kill(SIGKILL);
  // app_ is reset so TearDown does not expect a clean exit from a killed app.
  app_.reset();
  // Both waits end when the connection does: a request left to its limit
  // would end with timedOut instead.
  std::vector<std::string> ends = {command("next"), command("next")};
  // The two endings can arrive in either order, so they are sorted before comparing.
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<std::string>{"event-end appNotRunning", "performed error appNotRunning"}));
}

TEST_F(AppLinkProcessTest, TheAppClosingWithAReasonEndsTheClientWithItsError) {
  const struct {
    int reason;
    const char* error;
  } cases[] = {{1, "mcpDisabled"}, {2, "clientRevoked"}};
  startApp({"--trust-new-clients"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each case connects again after the close in the case before.
    ASSERT_EQ(command("connect"), "authenticated link-client");
    ASSERT_EQ(command("subscribe"), "subscribed");
    app_->send("close link-client " + std::to_string(c.reason));
    EXPECT_EQ(command("next"), std::string("event-end ") + c.error);
    // The close handler reports the reason after the subscription ends.
    EXPECT_EQ(command("next"), "closeHandler " + std::to_string(c.reason));
    // Later requests fail with the same error and do not reconnect.
    EXPECT_EQ(command("perform orvane_get_status {}"), std::string("error ") + c.error);
  }
}

}  // namespace
}  // namespace orvane
