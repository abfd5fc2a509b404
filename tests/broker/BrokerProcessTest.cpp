// The real broker executable, signed inside fixture bundles, started the way
// systemd starts it (socket activation) in a fresh runtime directory, with
// signed peers running from the bundles' app and helper paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "broker-vocabulary/MCPBrokerConstants.h"
#include "platform/ipc/detail/Message.h"
#include "platform/support/Hex.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Descriptors.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildProcess;
using nlohmann::json;

const fs::path kBundles = ORVANE_TEST_BUNDLES;
const fs::path& kRuntimeDirectory = testing::processRuntimeDirectory();
constexpr uid_t kNobody = 65534;

fs::path brokerIn(const fs::path& bundle) {
  return bundle / "Contents/XPCServices/OrvaneMCPBroker.xpc/Contents/MacOS/OrvaneMCPBroker";
}
fs::path appIn(const std::string& bundle) { return kBundles / (bundle + ".app") / "Contents/MacOS/Orvane"; }
fs::path helperIn(const std::string& bundle) { return kBundles / (bundle + ".app") / "Contents/Helpers/OrvaneMCP"; }

class BrokerProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!broker_) return;
    EXPECT_TRUE(broker_->running()) << "the broker ended on its own";
    broker_->kill(SIGTERM);
    EXPECT_EQ(broker_->remainingOutput(), "") << "the broker wrote to a stream";
  }

  void startBrokerAt(const fs::path& executable) {
    const auto address = kRuntimeDirectory / std::string(MCPBrokerConstants::serviceName);
    const int socket = testing::listeningSocket(address);
    broker_.emplace(ChildOptions{.arguments = {executable.string()},
                                 .environment = {"XDG_RUNTIME_DIR=" + kRuntimeDirectory.string()},
                                 .activationSocket = socket});
    ::close(socket);
  }
  void startBroker(const std::string& bundle) { startBrokerAt(brokerIn(kBundles / (bundle + ".app"))); }

  static std::unique_ptr<ChildProcess> peer(const fs::path& executable, std::optional<uid_t> user = {},
                                            std::vector<std::string> arguments = {},
                                            std::function<void()> inChild = {}) {
    arguments.insert(arguments.begin(), executable.string());
    return std::make_unique<ChildProcess>(
        ChildOptions{.arguments = arguments,
                     .environment = {"XDG_RUNTIME_DIR=" + kRuntimeDirectory.string()},
                     .user = user,
                     .inChild = std::move(inChild)});
  }
  // A peer that has connected to the broker.
  static std::unique_ptr<ChildProcess> connected(const fs::path& executable, std::optional<uid_t> user = {}) {
    auto process = peer(executable, user);
    EXPECT_EQ(process->command("connect"), "connect ok");
    return process;
  }

  // Asks until the answer is the expected one: the broker handles a peer's
  // departure on that peer's connection, unordered with other connections.
  static void expectEventually(ChildProcess& helper, const std::string& command, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kWaitBound;
    std::optional<std::string> answer;
    while (std::chrono::steady_clock::now() < deadline) {
      answer = helper.command(command);
      if (answer == expected) return;
    }
    ADD_FAILURE() << "last answer: " << answer.value_or("none");
  }

  std::optional<ChildProcess> broker_;
};

TEST_F(BrokerProcessTest, HelperGetsTheRegisteredEndpointAndReachesTheApp) {
  startBroker("Good");
  auto app = connected(appIn("Good"));
  EXPECT_EQ(app->command("register"), "register ok");
  auto helper = connected(helperIn("Good"));
  EXPECT_EQ(helper->command("current"), "current endpoint");
  EXPECT_EQ(helper->command("dial"), "dial ok " + std::to_string(app->pid()));
  EXPECT_EQ(helper->command("current"), "current endpoint") << "as often as it asks";
  // The owner may register again; then it unregisters and the slot is empty.
  EXPECT_EQ(app->command("register"), "register ok");
  EXPECT_EQ(app->command("unregister"), "unregister ok");
  EXPECT_EQ(helper->command("current"), "current error 1");
}

TEST_F(BrokerProcessTest, HelperAskingFirstGetsAppNotRunning) {
  startBroker("Good");
  auto helper = connected(helperIn("Good"));
  EXPECT_EQ(helper->command("current"), "current error 1");
}

TEST_F(BrokerProcessTest, WrongRoleCallsAreUnauthorizedAndTheConnectionStaysUsable) {
  startBroker("Good");
  auto app = connected(appIn("Good"));
  auto helper = connected(helperIn("Good"));
  EXPECT_EQ(helper->command("register"), "register error 2");
  EXPECT_EQ(helper->command("unregister"), "unregister error 2");
  EXPECT_EQ(app->command("current"), "current error 2");
  EXPECT_EQ(app->command("unregister"), "unregister error 2") << "nothing registered yet";

  EXPECT_EQ(app->command("register"), "register ok");
  EXPECT_EQ(app->command("current"), "current error 2") << "even while it owns the slot";
  EXPECT_EQ(helper->command("current"), "current endpoint");
}

TEST_F(BrokerProcessTest, ASecondAppConnectionGetsRegistrationConflict) {
  startBroker("Good");
  auto first = connected(appIn("Good"));
  auto second = connected(appIn("Good"));
  EXPECT_EQ(first->command("register"), "register ok");
  EXPECT_EQ(second->command("register"), "register error 3");
  EXPECT_EQ(second->command("unregister"), "unregister error 2");
  auto helper = connected(helperIn("Good"));
  EXPECT_EQ(helper->command("current"), "current endpoint");
  EXPECT_EQ(helper->command("dial"), "dial ok " + std::to_string(first->pid()));
}

TEST_F(BrokerProcessTest, AnAppThatEndsFreesTheSlot) {
  const struct {
    const char* how;
    int signal;  // 0: it closes its connection and exits normally
  } endings[] = {{"exits", 0}, {"is killed", SIGKILL}};
  startBroker("Good");
  auto helper = connected(helperIn("Good"));
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.how);
    auto app = connected(appIn("Good"));
    ASSERT_EQ(app->command("register"), "register ok");
    if (ending.signal == 0) {
      app->closeInput();
      ASSERT_TRUE(app->waitExit().has_value());
    } else {
      app->kill(ending.signal);
    }
    expectEventually(*helper, "current", "current error 1");

    auto next = connected(appIn("Good"));
    EXPECT_EQ(next->command("register"), "register ok");
    EXPECT_EQ(helper->command("current"), "current endpoint");
    EXPECT_EQ(helper->command("dial"), "dial ok " + std::to_string(next->pid()));
    EXPECT_EQ(next->command("close"), "close ok");
    expectEventually(*helper, "current", "current error 1");
  }
}

TEST_F(BrokerProcessTest, RefusedPeersGetNoAnswerWhileOthersAreServed) {
  const struct {
    const char* name;
    std::string bundle;
    fs::path executable;
    std::optional<uid_t> user;
    bool othersServed;
  } cases[] = {
      {"another user", "Good", helperIn("Good"), kNobody, true},
      {"copy outside the bundle", "Good", kBundles / "Outside/OrvaneMCP", std::nullopt, true},
      {"ad hoc signature", "AdHocHelper", helperIn("AdHocHelper"), std::nullopt, true},
      {"another team", "OtherTeamHelper", helperIn("OtherTeamHelper"), std::nullopt, true},
      {"tampered code", "TamperedHelper", helperIn("TamperedHelper"), std::nullopt, true},
      {"reserved signature field set", "ReservedFieldHelper", helperIn("ReservedFieldHelper"), std::nullopt, true},
      {"broker without team", "NoTeamBroker", helperIn("NoTeamBroker"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.user && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "skipped: needs root to run a peer as another user";
      continue;
    }
    startBroker(c.bundle);
    auto refused = connected(c.executable, c.user);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto answer = refused->command("current").value_or("none");
      EXPECT_TRUE(answer.starts_with("current failed ")) << answer;
    }
    auto app = connected(appIn(c.bundle));
    const auto registered = app->command("register").value_or("none");
    if (c.othersServed) {
      EXPECT_EQ(registered, "register ok");
    } else {
      EXPECT_TRUE(registered.starts_with("register failed ")) << registered;
    }
    TearDown();
    broker_.reset();
  }
}

TEST_F(BrokerProcessTest, PeersJudgedAtOnceAreEachAnsweredOnTheirOwn) {
  startBroker("Good");
  auto app = connected(appIn("Good"));
  ASSERT_EQ(app->command("register"), "register ok");
  // Helpers and refused copies connect and ask together, so that their
  // checks overlap; each gets its own answer, the refused ones none.
  std::vector<std::unique_ptr<ChildProcess>> helpers;
  std::vector<std::unique_ptr<ChildProcess>> outsiders;
  for (int i = 0; i < 8; ++i) {
    helpers.push_back(peer(helperIn("Good")));
    outsiders.push_back(peer(kBundles / "Outside/OrvaneMCP"));
  }
  for (auto* group : {&helpers, &outsiders}) {
    for (auto& process : *group) process->send("connect");
  }
  for (auto* group : {&helpers, &outsiders}) {
    for (auto& process : *group) {
      ASSERT_EQ(process->readLine(), "connect ok");
      process->send("current");
      process->send("current");
    }
  }
  for (auto& helper : helpers) {
    EXPECT_EQ(helper->readLine(), "current endpoint");
    EXPECT_EQ(helper->readLine(), "current endpoint");
  }
  for (auto& outsider : outsiders) {
    for (int i = 0; i < 2; ++i) {
      const auto answer = outsider->readLine().value_or("none");
      EXPECT_TRUE(answer.starts_with("current failed ")) << answer;
    }
  }
}

// Hex of a message document as the wire carries it.
std::string packet(const json& message) { return support::lowerHex(ipc::detail::packMessage(message)); }

json invocation(std::uint64_t sequence, const std::string& selector, json arguments) {
  return {{"kind", "invocation"},
          {"sequence", sequence},
          {"selector", selector},
          {"arguments", std::move(arguments)},
          {"wantsReply", true}};
}

TEST_F(BrokerProcessTest, BadInputNeitherCrashesTheBrokerNorStopsItServing) {
  constexpr std::uint64_t kProbe = 99;
  const json badError = {{"$class", "MCPBrokerXPCError"}, {"code", 7}};
  const std::string goodInvocation = packet(invocation(1, "currentAppEndpoint:", json::array()));
  const struct {
    const char* name;
    std::string command;  // sent on a fresh raw connection
    bool closes;          // the broker ends the connection; otherwise it drops the message
  } cases[] = {
      {"garbage", "raw-send 00ff13ff88ffffff", true},
      {"truncated CBOR", "raw-send " + goodInvocation.substr(0, goodInvocation.size() / 2), true},
      {"packet of 2 MiB", "raw-send-zeros " + std::to_string(2 << 20), true},
      {"unknown selector", "raw-send " + packet(invocation(1, "launchEverything:", json::array())), false},
      {"argument of a class not allowed",
       "raw-send " + packet(invocation(1, "registerAppEndpoint:withReply:",
                                       json::array({{{"$class", "MCPBrokerXPCError"}, {"code", 2}}}))),
       false},
      {"error archive with code 7",
       "raw-send " + packet(invocation(1, "registerAppEndpoint:withReply:", json::array({badError}))), false},
      {"reply nobody waits for, with code 7",
       "raw-send " + packet({{"kind", "reply"}, {"sequence", 1}, {"values", json::array({nullptr, badError})}}),
       false},
  };
  startBroker("Good");
  auto raw = peer(helperIn("Good"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(raw->command("raw-connect"), "raw-connect ok");
    ASSERT_EQ(raw->command(c.command), "raw-send ok");
    if (c.closes) {
      EXPECT_EQ(raw->command("raw-receive"), "raw-receive closed");
      continue;
    }
    // The dropped message gets no reply: the first reply is the probe's.
    ASSERT_EQ(raw->command("raw-send " + packet(invocation(kProbe, "currentAppEndpoint:", json::array()))),
              "raw-send ok");
    const auto answer = raw->command("raw-receive").value_or("none");
    const std::string prefix = "raw-receive packet ";
    ASSERT_TRUE(answer.starts_with(prefix)) << answer;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = prefix.size(); i + 1 < answer.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(answer.substr(i, 2), nullptr, 16)));
    }
    const auto message = ipc::detail::parseMessage(bytes);
    ASSERT_TRUE(message.has_value());
    const auto* reply = std::get_if<ipc::detail::IncomingReply>(&*message);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->sequence, kProbe);
    EXPECT_EQ(reply->values, json::array({nullptr, {{"$class", "MCPBrokerXPCError"}, {"code", 1}}}));
  }
  auto helper = connected(helperIn("Good"));
  EXPECT_EQ(helper->command("current"), "current error 1");
  auto app = connected(appIn("Good"));
  EXPECT_EQ(app->command("register"), "register ok");
  EXPECT_EQ(helper->command("current"), "current endpoint");
}

TEST_F(BrokerProcessTest, AnAppsSecondConnectionFromTheSameProcessNeitherTakesNorFreesTheSlot) {
  startBroker("Good");
  auto app = connected(appIn("Good"));
  ASSERT_EQ(app->command("register"), "register ok");
  ASSERT_EQ(app->command("select 1"), "select ok");
  ASSERT_EQ(app->command("connect"), "connect ok");
  EXPECT_EQ(app->command("unregister"), "unregister error 2");
  EXPECT_EQ(app->command("register"), "register error 3");
  EXPECT_EQ(app->command("close"), "close ok");
  auto helper = connected(helperIn("Good"));
  EXPECT_EQ(helper->command("current"), "current endpoint");
  EXPECT_EQ(helper->command("dial"), "dial ok " + std::to_string(app->pid()));
  // The first connection still owns the slot.
  ASSERT_EQ(app->command("select 0"), "select ok");
  EXPECT_EQ(app->command("unregister"), "unregister ok");
  EXPECT_EQ(helper->command("current"), "current error 1");
}

// Open descriptors and resident memory of a process.
struct Usage {
  long descriptors = 0;
  long residentKiB = 0;
};

Usage usageOf(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  Usage usage;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(proc / "fd")) ++usage.descriptors;
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) usage.residentKiB = std::stol(line.substr(6));
  }
  return usage;
}

TEST_F(BrokerProcessTest, AHelperThatFloodsWithoutReadingCostsNobodyElseTheirService) {
  const struct {
    const char* replies;
    const char* selector;
    std::size_t requests;
  } floods[] = {
      {"each carrying a descriptor (the app's endpoint)", "currentAppEndpoint:", 100000},
      {"without descriptors (unauthorized)", "unregisterAppEndpoint:", 1000000},
  };
  startBroker("Good");
  auto app = connected(appIn("Good"));
  ASSERT_EQ(app->command("register"), "register ok");
  auto helper = connected(helperIn("Good"));
  ASSERT_EQ(helper->command("current"), "current endpoint");
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.replies);
    const Usage before = usageOf(broker_->pid());
    Usage worst = before;
    auto sample = [&] {
      const Usage now = usageOf(broker_->pid());
      worst.descriptors = std::max(worst.descriptors, now.descriptors);
      worst.residentKiB = std::max(worst.residentKiB, now.residentKiB);
    };

    auto flooder = peer(helperIn("Good"));
    ASSERT_EQ(flooder->command("flood-start " + std::to_string(flood.requests) + " " +
                               packet(invocation(1, flood.selector, json::array()))),
              "flood-start ok");
    auto fresh = connected(helperIn("Good"));
    // Within the lookup time limit of the real helper.
    EXPECT_EQ(fresh->command("current 5000"), "current endpoint");
    sample();
    EXPECT_EQ(fresh->command("dial"), "dial ok " + std::to_string(app->pid()));
    EXPECT_EQ(app->command("register"), "register ok") << "the broker still takes the app's descriptor";
    sample();

    // The flooder is cut off, and only it.
    const auto ended = flooder->command("flood-wait").value_or("none");
    std::size_t sent = 0;
    char state[8] = {};
    ASSERT_EQ(std::sscanf(ended.c_str(), "flood ended %zu %7s", &sent, state), 2) << ended;
    EXPECT_STREQ(state, "closed");
    EXPECT_LT(sent, flood.requests);
    sample();
    ASSERT_EQ(flooder->command("flood-stop"), "flood-stop ok");
    EXPECT_EQ(helper->command("current"), "current endpoint") << "the app stays registered";

    GTEST_LOG_(INFO) << "broker before the flood: " << before.descriptors << " descriptors, "
                     << before.residentKiB << " KiB; at most during it: " << worst.descriptors
                     << " descriptors, " << worst.residentKiB << " KiB; " << sent << " requests sent";
    EXPECT_LE(worst.descriptors, before.descriptors + 40);
    EXPECT_LE(worst.residentKiB, before.residentKiB + 16 * 1024);
  }
  EXPECT_EQ(app->command("unregister"), "unregister ok");
}

// The connect-fork-exec attack, in an order made certain: a socket connects
// while nothing accepts yet, one of the two processes that share it becomes
// the genuine helper, and only then is the broker started and judges the
// process that connected. The other process then speaks on the socket.
TEST_F(BrokerProcessTest, APacketFromAnyProcessButTheJudgedOneEndsTheConnection) {
  const struct {
    const char* name;
    bool childSends;  // else the child connects and becomes genuine, the parent sends
  } cases[] = {
      {"a child forked after connecting", true},
      {"a parent that kept the socket", false},
  };
  const auto address = kRuntimeDirectory / std::string(MCPBrokerConstants::serviceName);
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  ASSERT_LT(address.native().size(), sizeof(target.sun_path));
  std::memcpy(target.sun_path, address.c_str(), address.native().size() + 1);
  const std::vector<std::uint8_t> request =
      ipc::detail::packMessage(invocation(1, "currentAppEndpoint:", json::array()));
  const std::string genuine = helperIn("Good").string();
  char* const genuineArguments[] = {const_cast<char*>(genuine.c_str()), nullptr};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int listening = testing::listeningSocket(address);
    // hold: the genuine process's standard input, open while the test runs;
    // exec: closed by the genuine process's exec; result: one byte from the sender.
    int hold[2], exec[2], result[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(exec, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    // Only async-signal-safe calls after the fork.
    auto becomeGenuine = [&] {
      ::close(hold[1]);
      ::close(exec[0]);
      ::close(result[0]);
      ::close(result[1]);
      ::dup2(hold[0], STDIN_FILENO);
      ::dup2(nothing, STDOUT_FILENO);
      ::dup2(nothing, STDERR_FILENO);
      ::execv(genuineArguments[0], genuineArguments);
      ::_exit(127);
    };
    auto sendAndReport = [&](int socket) {
      ::close(hold[0]);
      ::close(hold[1]);
      ::close(exec[1]);
      char outcome = 'e';
      pollfd entry{socket, POLLIN, 0};
      std::uint8_t byte;
      if (::read(exec[0], &byte, 1) == 0 && ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) >= 0) {
        outcome = 't';
        if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(testing::kWaitBound).count())) > 0) {
          outcome = ::recv(socket, &byte, 1, MSG_TRUNC) > 0 ? 'r' : 'c';
        }
      }
      (void)!::write(result[1], &outcome, 1);
      ::_exit(0);
    };

    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
      const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (c.childSends) {
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) ::_exit(126);
        if (::fork() == 0) sendAndReport(socket);
        becomeGenuine();
      }
      if (::fork() == 0) {
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) ::_exit(126);
        becomeGenuine();
      }
      sendAndReport(socket);
    }
    ::close(hold[0]);
    ::close(exec[1]);
    ::close(result[1]);
    ::close(nothing);
    const auto deadline = std::chrono::steady_clock::now() + testing::kWaitBound;
    std::uint8_t byte;
    const bool execed = testing::waitReadable(exec[0], deadline) && ::read(exec[0], &byte, 1) == 0;
    EXPECT_TRUE(execed) << "the genuine helper did not start";

    if (execed) {
      broker_.emplace(ChildOptions{.arguments = {brokerIn(kBundles / "Good.app").string()},
                                   .environment = {"XDG_RUNTIME_DIR=" + kRuntimeDirectory.string()},
                                   .activationSocket = listening});
    }
    ::close(listening);
    char outcome = 'n';
    if (testing::waitReadable(result[0], deadline) && ::read(result[0], &outcome, 1) != 1) outcome = 'n';
    EXPECT_EQ(outcome, 'c') << "r: answered, c: closed, t: no answer, e: could not send, n: no report";

    ::close(hold[1]);
    ::close(exec[0]);
    ::close(result[0]);
    int status = 0;
    ::waitpid(first, &status, 0);
    if (broker_) {
      auto helper = connected(helperIn("Good"));
      EXPECT_EQ(helper->command("current"), "current error 1") << "the broker serves on";
      TearDown();
      broker_.reset();
    }
  }
}

// A user and mount namespace of a process's own, entered between fork and
// exec with the user's own identifiers mapped, and optionally one file
// mounted over another, seen only inside it. Everything is prepared before
// the fork: entering makes only async-signal-safe calls.
class OwnNamespace {
 public:
  static constexpr const char* kSteps[] = {"", "unshare", "setgroups", "gid_map", "uid_map", "private mounts",
                                           "bind mount"};

  explicit OwnNamespace(std::optional<fs::path> mountedFile = {}, fs::path mountPoint = {})
      : uidMap_(std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n"),
        gidMap_(std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n"),
        mountedFile_(mountedFile.value_or(fs::path()).string()),
        mountPoint_(mountPoint.string()) {}

  // 0, or the index in kSteps of the step that failed, with errno set.
  int enter() const {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 1;
    if (!writeFile("/proc/self/setgroups", "deny")) return 2;
    if (!writeFile("/proc/self/gid_map", gidMap_.c_str())) return 3;
    if (!writeFile("/proc/self/uid_map", uidMap_.c_str())) return 4;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 5;
    if (!mountedFile_.empty() &&
        ::mount(mountedFile_.c_str(), mountPoint_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return 6;
    }
    return 0;
  }

  struct Failure {
    int step;
    std::string why;
  };
  // Why entering fails in a child of this process, or none when it works.
  std::optional<Failure> failureInChild() const {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Failure{-1, "pipe2 failed"};
    const pid_t child = ::fork();
    if (child == 0) {
      const int threads = threadCount();
      const int step = enter();
      const int outcome[3] = {step, errno, threads};
      (void)!::write(report[1], outcome, sizeof outcome);
      ::_exit(0);
    }
    ::close(report[1]);
    int outcome[3] = {-1, 0, 0};
    const bool reported = child > 0 && ::read(report[0], outcome, sizeof outcome) == sizeof outcome;
    ::close(report[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    if (!reported) return Failure{-1, "the probe made no report"};
    if (outcome[0] == 0) return std::nullopt;
    std::string why = std::string(kSteps[outcome[0]]) + ": " + std::strerror(outcome[1]);
    // A sanitizer's runtime may start a thread of its own in every child, and
    // a process with threads can't make a user namespace.
    if (outcome[2] > 1) why += "; the child had " + std::to_string(outcome[2]) + " threads, not one";
    return Failure{outcome[0], why};
  }

 private:
  static bool writeFile(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto length = std::strlen(text);
    const bool written = ::write(fd, text, length) == static_cast<ssize_t>(length);
    const int error = errno;
    ::close(fd);
    errno = error;
    return written;
  }

  // The threads of this process from /proc/self/status, or -1; only
  // async-signal-safe calls.
  static int threadCount() {
    char status[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t length = ::read(fd, status, sizeof status - 1);
    ::close(fd);
    if (length <= 0) return -1;
    status[length] = '\0';
    const char* field = std::strstr(status, "\nThreads:");
    if (field == nullptr) return -1;
    field += std::strlen("\nThreads:");
    while (*field == ' ' || *field == '\t') ++field;
    int count = 0;
    for (; *field >= '0' && *field <= '9'; ++field) count = count * 10 + (*field - '0');
    return count;
  }

  std::string uidMap_, gidMap_, mountedFile_, mountPoint_;
};

// Whether the process runs that very file.
bool runs(pid_t pid, const fs::path& file) {
  struct stat running {}, expected {};
  return ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) == 0 &&
         ::stat(file.c_str(), &expected) == 0 && running.st_dev == expected.st_dev &&
         running.st_ino == expected.st_ino;
}

// A same-user process in a user and mount namespace of its own, with an
// unsigned program mounted over the app's executable there, runs that program
// under the app's path, while the broker's namespace shows the genuine file
// at that path. It is judged by the file it runs: refused, and the genuine app
// (in a namespace of its own or not) still takes the slot.
TEST_F(BrokerProcessTest, APeerIsJudgedByTheFileItRunsNotByWhatItsPathNamesForTheBroker) {
  const fs::path unsignedProgram = ORVANE_TEST_UNSIGNED_PEER;
  const OwnNamespace plain;
  const OwnNamespace squatting(unsignedProgram, appIn("Good"));
  // Only the kernel's refusal to make the namespaces skips; a namespace made
  // but not set up is a failure.
  if (const auto failure = squatting.failureInChild()) {
    ASSERT_EQ(failure->step, 1) << failure->why;
    std::printf("skipped: the kernel makes no user and mount namespace for this process (%s)\n",
                failure->why.c_str());
    GTEST_SKIP() << "the kernel makes no user and mount namespace for this process (" << failure->why << ")";
  }
  const auto inside = [](const OwnNamespace& space) {
    return [&space] {
      if (space.enter() != 0) ::_exit(124);
    };
  };
  startBroker("Good");
  const struct {
    const char* name;
    std::function<void()> inChild;
    fs::path runs;
    bool accepted;
  } cases[] = {
      {"an unsigned program mounted over the app's path", inside(squatting), unsignedProgram, false},
      {"the genuine app in a namespace of its own", inside(plain), appIn("Good"), true},
      {"the genuine app", {}, appIn("Good"), true},
  };
  std::vector<std::unique_ptr<ChildProcess>> running;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto process = peer(appIn("Good"), {}, {}, c.inChild);
    ASSERT_EQ(process->command("connect"), "connect ok");
    ASSERT_TRUE(runs(process->pid(), c.runs)) << "the process runs another file than the case means";
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(process->pid()) + "/exe"), appIn("Good"));
    const auto answer = process->command("register").value_or("none");
    if (c.accepted) {
      EXPECT_EQ(answer, "register ok");
      EXPECT_EQ(process->command("unregister"), "unregister ok");
    } else {
      EXPECT_TRUE(answer.starts_with("register failed ")) << answer;
    }
    running.push_back(std::move(process));
  }
  // The refused one is still there; the app registers and a helper reaches it.
  ASSERT_EQ(running.back()->command("register"), "register ok");
  auto helper = connected(helperIn("Good"));
  EXPECT_EQ(helper->command("current"), "current endpoint");
  EXPECT_EQ(helper->command("dial"), "dial ok " + std::to_string(running.back()->pid()));
}

// An app whose file is replaced while it runs (an upgrade renaming a new file
// over it) still gives the bundle's path, where the new, rightly signed file
// now lies; but the code it runs is the old file's, and it is refused until it
// starts again from the new one.
TEST_F(BrokerProcessTest, AnAppWhoseFileWasReplacedWhileItRanIsRefused) {
  testing::ScratchDirectory scratch;
  const fs::path bundle = scratch.path() / "Good.app";
  fs::copy(kBundles / "Good.app", bundle, fs::copy_options::recursive);
  const fs::path app = bundle / "Contents/MacOS/Orvane";
  startBrokerAt(brokerIn(bundle));

  auto old = peer(app);
  ASSERT_EQ(old->command("select 0"), "select ok");  // it runs the first file by now
  const fs::path upgrade = bundle / "Contents/MacOS/Orvane.new";
  fs::copy_file(app, upgrade);
  fs::rename(upgrade, app);

  ASSERT_EQ(old->command("connect"), "connect ok");
  const auto answer = old->command("register").value_or("none");
  EXPECT_TRUE(answer.starts_with("register failed ")) << answer;
  auto restarted = connected(app);
  EXPECT_EQ(restarted->command("register"), "register ok");
}

#ifdef ORVANE_TEST_APP_BUNDLE
// The bundle the build assembles: its broker serves its stand-in app.
TEST_F(BrokerProcessTest, TheBuiltAppBundleServesItsApp) {
  const fs::path bundle = ORVANE_TEST_APP_BUNDLE;
  startBrokerAt(brokerIn(bundle));
  auto app = peer(bundle / "Contents/MacOS/Orvane");
  EXPECT_EQ(app->readLine(), R"({"event":"registered"})");
}
#endif

}  // namespace
}  // namespace orvane
