// The peer validator on the signed fixture bundles, with the process table
// faked so that paths, running files, users and process identifiers can be
// chosen freely.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "broker/MCPBrokerPeerValidator.h"
#include "platform/codesign/AppendedSignatureService.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Role = MCPBrokerPeerRole;

// Root of the signed fixture bundles, taken from a build definition; every path below is built
// from it.
const fs::path kBundles = ORVANE_TEST_BUNDLES;
constexpr const char* kBrokerInBundle = "Contents/XPCServices/OrvaneMCPBroker.xpc/Contents/MacOS/OrvaneMCPBroker";

// Answers the validator's process queries from maps that each test fills in. It also counts path
// lookups, so a test can check whether the path was read once or not at all.
class FakeProcessInfo final : public process::ProcessInfo {
 public:
  // The user this fake reports as its own; the cases below refuse a peer whose user differs
  // without reading its path.
  uid_t user = 0;
  // The path each process gives for its executable; the file it runs is the
  // one at that path unless `images` names another (an empty name: none).
  std::map<pid_t, std::string> executables;
  // An entry here replaces the executable path as the file that runs. An empty name opens nothing
  // and stands for a process that has exited.
  std::map<pid_t, std::string> images;
  // Mutable because executablePath is const yet counts its calls.
  mutable int pathLookups = 0;

  pid_t parentProcessIdentifier() const override { return 1; }
  uid_t userIdentifier() const override { return user; }
  // Copies the path without a terminating NUL and returns its length. It returns -1 for an unknown
  // pid or a path longer than the buffer.
  int executablePath(pid_t pid, std::span<char> buffer) const override {
    ++pathLookups;
    const auto entry = executables.find(pid);
    if (entry == executables.end() || entry->second.size() > buffer.size()) return -1;
    std::memcpy(buffer.data(), entry->second.data(), entry->second.size());
    return static_cast<int>(entry->second.size());
  }
  // The file opened is the image name if one is given, else the executable path. An unknown pid,
  // or an empty image name, becomes an empty string; its open fails and the result is nullopt.
  std::optional<process::RunningExecutable> runningExecutable(pid_t pid) const override {
    const auto image = images.find(pid);
    const auto executable = executables.find(pid);
    const std::string file = image != images.end()            ? image->second
                             : executable != executables.end() ? executable->second
                                                               : std::string();
    support::UniqueFd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened) return std::nullopt;
    return process::RunningExecutable(std::move(opened));
  }
};

// A single function-local static serves every validator these tests build; it is constructed on
// first use.
const codesign::AppendedSignatureService& codeService() {
  static const codesign::AppendedSignatureService service;
  return service;
}

// The validator finds its bundle from the broker executable's path, so each test picks a fixture
// bundle by the path it passes here.
MCPBrokerPeerValidator validatorFor(const fs::path& brokerExecutable, const process::ProcessInfo& processInfo) {
  return MCPBrokerPeerValidator(bundle::Bundle::forExecutable(brokerExecutable, std::nullopt), codeService(),
                                processInfo);
}

// Each case names the app bundle expected around a path: the nearest enclosing ".app" wins, so a
// nested Inner.app beats Outer.app. A trailing slash and "." or ".." parts do not change the
// result, and an ".app" path stands for itself. The suffix match is case sensitive, so ".APP"
// gives no bundle, and neither does a path with no ".app" part at all.
TEST(MCPBrokerPeerValidatorTest, FindsTheNearestEnclosingAppBundle) {
  const struct {
    const char* path;
    std::optional<fs::path> bundle;
  } cases[] = {
      {"/a/Orvane.app/Contents/XPCServices/OrvaneMCPBroker.xpc", fs::path("/a/Orvane.app")},
      {"/a/Outer.app/Contents/Helpers/Inner.app/Contents/XPCServices/B.xpc", fs::path("/a/Outer.app/Contents/Helpers/Inner.app")},
      {"/a/Orvane.app", fs::path("/a/Orvane.app")},
      {"/a/Orvane.app/", fs::path("/a/Orvane.app")},
      {"/a/Orvane.app/Contents/../Contents/./B.xpc", fs::path("/a/Orvane.app")},
      {"/a/Orvane.APP/Contents/B.xpc", std::nullopt},
      {"/a/b/B.xpc", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MCPBrokerPeerValidator::enclosingAppBundleURL(c.path), c.bundle);
  }
}

// The team is read from the broker's signature when the validator is built; NoTeamBroker's
// signature yields no team.
TEST(MCPBrokerPeerValidatorTest, ReadsItsBundleAndTeamAtStartUp) {
  FakeProcessInfo processes;
  const auto good = validatorFor(kBundles / "Good.app" / kBrokerInBundle, processes);
  EXPECT_EQ(good.appBundleURL(), kBundles / "Good.app");
  EXPECT_EQ(good.expectedTeamIdentifier(), ORVANE_TEST_DEV_TEAM);

  const auto noTeam = validatorFor(kBundles / "NoTeamBroker.app" / kBrokerInBundle, processes);
  EXPECT_EQ(noTeam.expectedTeamIdentifier(), std::nullopt);

  // Outside any app bundle, the broker's own bundle stands in for it.
  const auto bare = validatorFor(kBundles / "Outside" / "OrvaneMCP", processes);
  EXPECT_EQ(bare.appBundleURL(), kBundles / "Outside");
}

// The user check comes first: pid 11 with user 0 against 501 is refused with no path lookup, and
// so are pids 0 and -1. Every other case reads the path exactly once. Pid 13 reaches the helper
// through "..", and pid 99 has no path at all. Pids 12, 14 and 15 fail because they lie outside
// the bundle, carry an ad hoc signature, or name a missing file.
TEST(MCPBrokerPeerValidatorTest, DecidesByUserThenPathThenSignature) {
  FakeProcessInfo processes;
  processes.user = 501;
  const fs::path good = kBundles / "Good.app";
  processes.executables = {
      {10, (good / "Contents/MacOS/Orvane").string()},
      {11, (good / "Contents/Helpers/OrvaneMCP").string()},
      {12, (kBundles / "Outside/OrvaneMCP").string()},
      {13, (good / "Contents/Helpers/../Helpers/OrvaneMCP").string()},
      {14, (kBundles / "AdHocHelper.app/Contents/Helpers/OrvaneMCP").string()},
      {15, (good / "Contents/Helpers/Missing").string()},
  };
  const auto validator = validatorFor(good / kBrokerInBundle, processes);
  const struct {
    pid_t pid;
    uid_t user;
    std::optional<Role> role;
    bool pathRead;
  } cases[] = {
      {10, 501, Role::app, true},       {11, 501, Role::helper, true}, {13, 501, Role::helper, true},
      {12, 501, std::nullopt, true},    {14, 501, std::nullopt, true}, {15, 501, std::nullopt, true},
      {99, 501, std::nullopt, true},    {11, 0, std::nullopt, false},  {0, 501, std::nullopt, false},
      {-1, 501, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pid " << c.pid << " user " << c.user);
    processes.pathLookups = 0;
    // The second argument is the peer's user, compared with processes.user.
    EXPECT_EQ(validator.role(c.pid, c.user), c.role);
    EXPECT_EQ(processes.pathLookups, c.pathRead ? 1 : 0);
  }
}

// The path is only the peer's name for its file (another mount namespace, or
// an upgrade, makes it name another one): the file it runs must be the
// bundle's very file, and that file's signature is the one that counts.
TEST(MCPBrokerPeerValidatorTest, ThePeersRunningFileMustBeTheBundlesFileAtThatPath) {
  FakeProcessInfo processes;
  const fs::path good = kBundles / "Good.app";
  const std::string app = (good / "Contents/MacOS/Orvane").string();
  const std::string helper = (good / "Contents/Helpers/OrvaneMCP").string();
  const struct {
    const char* name;
    std::string path;
    std::string image;
    std::optional<Role> role;
  } cases[] = {
      {"the helper's own file", helper, helper, Role::helper},
      {"a rightly signed copy of the helper", helper, (kBundles / "Outside/OrvaneMCP").string(), std::nullopt},
      {"an ad hoc signed helper", helper, (kBundles / "AdHocHelper.app/Contents/Helpers/OrvaneMCP").string(),
       std::nullopt},
      {"the helper's file, giving the app's path", app, helper, std::nullopt},
      {"the app's file, giving the helper's path", helper, app, std::nullopt},
      {"a process gone before its file is opened", helper, "", std::nullopt},
  };
  const auto validator = validatorFor(good / kBrokerInBundle, processes);
  // Each case uses a fresh pid, so map entries left by earlier cases are never consulted.
  pid_t pid = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processes.executables[pid] = c.path;
    processes.images[pid] = c.image;
    // User 0 matches the fake's default user, so only the path and the running file decide.
    EXPECT_EQ(validator.role(pid, 0), c.role);
    ++pid;
  }
}

// The validator is built through a symlink to the bundles. Peer 20 gives the real path and peer 21
// the linked one, and both are accepted, so a link on either side does not break the match.
TEST(MCPBrokerPeerValidatorTest, MatchesPathsReachedThroughSymbolicLinks) {
  testing::ScratchDirectory scratch;
  const fs::path linked = scratch.path() / "linked";
  fs::create_directory_symlink(kBundles, linked);

  FakeProcessInfo processes;
  processes.executables = {
      {20, (kBundles / "Good.app/Contents/Helpers/OrvaneMCP").string()},
      {21, (linked / "Good.app/Contents/MacOS/Orvane").string()},
  };
  const auto validator = validatorFor(linked / "Good.app" / kBrokerInBundle, processes);
  EXPECT_EQ(validator.role(20, 0), Role::helper);
  EXPECT_EQ(validator.role(21, 0), Role::app);
}

// With no team in the broker's signature, even the bundle's own app and helper get no role.
TEST(MCPBrokerPeerValidatorTest, ABrokerWithoutTeamRefusesEveryone) {
  FakeProcessInfo processes;
  const fs::path bundle = kBundles / "NoTeamBroker.app";
  processes.executables = {{30, (bundle / "Contents/MacOS/Orvane").string()},
                           {31, (bundle / "Contents/Helpers/OrvaneMCP").string()}};
  const auto validator = validatorFor(bundle / kBrokerInBundle, processes);
  EXPECT_EQ(validator.role(30, 0), std::nullopt);
  EXPECT_EQ(validator.role(31, 0), std::nullopt);
}

}  // namespace
}  // namespace orvane
