/*
 * Tests ParentProcessIdentity::capture, which takes a process identifier, finds that process's
 * executable path through a process-info source, and hands the path to an identity verifier. Stub
 * verifiers and process-info objects record every call, so a test can show when a refusal comes
 * before any system query or verifier call. Real child processes running the probe program cover a
 * live process, an ended one, an executable replaced or removed while it runs, and a path that is
 * not valid UTF-8. outcomeOf folds the captured path or the ParentProcessIdentityError text into
 * one string. The last test compares the probe's JSON report of its parent with the verifier's
 * record of that parent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "IdentityTestSupport.h"
#include "helper/identity/ParentProcessIdentity.h"
#include "helper/identity/ParentProcessIdentityError.h"
#include "helper/identity/SecurityClientIdentityVerifier.h"
#include "helper/identity/SecurityClientIdentityVerifierError.h"
#include "platform/codesign/AppendedSignatureService.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kFixtures = ORVANE_TEST_FIXTURES;
// With "wait" the probe prints "ready" and keeps running until the test closes its input; with
// "parent" it prints its parent's identity as JSON.
const std::string kProbe = ORVANE_TEST_PROBE;

// Remembers the paths it is asked about and answers with an empty record for them.
class RecordingVerifier final : public MCPExecutableIdentityVerifying {
 public:
  // Holds the paths in the order they were asked; an empty vector shows that capture never reached
  // the verifier.
  std::vector<std::string> paths;
  MCPCodeIdentity identity(const std::string& executablePath) override {
    paths.push_back(executablePath);
    // Only the path is filled in; the other fields are empty and isTeamSigned is false, because
    // these tests look only at which path arrived.
    return MCPCodeIdentity{executablePath, {}, {}, {}, {}, false};
  }
};

// Counts the questions asked about processes.
class CountingProcessInfo final : public process::ProcessInfo {
 public:
  // Mutable because the overridden queries are const; each query adds one through the comma
  // operator before giving its value, so any nonzero count means capture asked the system
  // something.
  mutable int calls = 0;
  pid_t parentProcessIdentifier() const override { return ++calls, 1; }
  uid_t userIdentifier() const override { return ++calls, 0; }
  int executablePath(pid_t, std::span<char>) const override { return ++calls, -1; }
  std::optional<process::RunningExecutable> runningExecutable(pid_t) const override {
    return ++calls, std::nullopt;
  }
};

// Defaults to the shared system process info, so tests on real children need only a verifier; any
// exception other than ParentProcessIdentityError is not caught here and propagates to the test.
std::string outcomeOf(pid_t pid, MCPExecutableIdentityVerifying& verifier,
                      const process::ProcessInfo& processes = process::SystemProcessInfo::shared()) {
  try {
    return ParentProcessIdentity::capture(pid, verifier, processes).executablePath;
  } catch (const ParentProcessIdentityError& error) {
    return error.what();
  }
}

TEST(ParentProcessIdentityTest, IdentifiersBelowOneAreRefusedBeforeAnySystemCall) {
  // Zero, minus one and the smallest int cover zero, an ordinary negative value and the most
  // negative one.
  for (pid_t pid : {0, -1, INT_MIN}) {
    SCOPED_TRACE(pid);
    RecordingVerifier verifier;
    CountingProcessInfo processes;
    EXPECT_EQ(outcomeOf(pid, verifier, processes), "invalidProcessIdentifier");
    // A count of zero proves that the identifier check comes before every process query, not after
    // a failed one.
    EXPECT_EQ(processes.calls, 0);
    EXPECT_TRUE(verifier.paths.empty());
  }
  RecordingVerifier verifier;
  // Identifier 1 with the real system info only has to get past the identifier check; a path or
  // any other error text passes this check.
  EXPECT_NE(outcomeOf(1, verifier), "invalidProcessIdentifier");
}

TEST(ParentProcessIdentityTest, ARunningChildIsIdentifiedByItsExecutableAndAnEndedOneIsNot) {
  testing::ChildProcess child({.arguments = {kProbe, "wait"}});
  // Waiting for "ready" makes sure the probe is running its executable before capture looks it up.
  ASSERT_EQ(child.readLine(), "ready");
  SecurityClientIdentityVerifier verifier;
  const MCPCodeIdentity identity = ParentProcessIdentity::capture(child.pid(), verifier);
  // The expected path is canonical because the verifier resolves links before it records the path.
  EXPECT_EQ(identity.executablePath, fs::canonical(kProbe).string());
  // The probe carries no team signature, so its code hash is the SHA-256 of the file and not a
  // code-directory hash.
  EXPECT_EQ(identity.codeHash, testing::sha256HexOfFile(kProbe));
  EXPECT_FALSE(identity.isTeamSigned);

  // The identifier is saved before the child ends; closing the input lets the probe exit, and
  // waitExit reaps it so the identifier no longer names this process.
  const pid_t ended = child.pid();
  child.closeInput();
  child.waitExit();
  RecordingVerifier recorder;
  // The path lookup fails before the verifier is called, so the recorder stays empty.
  EXPECT_EQ(outcomeOf(ended, recorder), "executablePathUnavailable");
  EXPECT_TRUE(recorder.paths.empty());
}

// A client upgraded while it runs (the new file renamed over the old one) is
// identified by the file now at its path; one whose file is gone is refused.
TEST(ParentProcessIdentityTest, AClientWhoseExecutableIsReplacedWhileItRunsIsIdentifiedByTheNewFile) {
  testing::ScratchDirectory scratch;
  // A private copy lets the test rename and remove the client's file without touching the shared
  // probe.
  const fs::path client = scratch.copy(kProbe, "client");
  testing::ChildProcess child({.arguments = {client.string(), "wait"}});
  ASSERT_EQ(child.readLine(), "ready");
  SecurityClientIdentityVerifier verifier;
  EXPECT_FALSE(ParentProcessIdentity::capture(child.pid(), verifier).isTeamSigned);

  // The rename swaps the directory entry while the running process keeps executing the old file;
  // capture then reads whatever file is now at the path, here the team-signed fixture.
  fs::rename(scratch.copy(kFixtures / "team", "upgrade"), client);
  const MCPCodeIdentity upgraded = ParentProcessIdentity::capture(child.pid(), verifier);
  // Equality with a direct verifier call on the same path shows that capture passes the path
  // through unchanged.
  EXPECT_EQ(upgraded, verifier.identity(client.string()));
  EXPECT_EQ(upgraded.executablePath, fs::canonical(client).string());
  EXPECT_TRUE(upgraded.isTeamSigned);

  // With the file gone, the refusal comes from the verifier and not from ParentProcessIdentity,
  // which is why this catch names the verifier's error type and outcomeOf is not used.
  fs::remove(client);
  try {
    ParentProcessIdentity::capture(child.pid(), verifier);
    ADD_FAILURE() << "identified a client whose executable is gone";
  } catch (const SecurityClientIdentityVerifierError& error) {
    EXPECT_EQ(error, SecurityClientIdentityVerifierError::invalidExecutablePath());
  }
}

TEST(ParentProcessIdentityTest, PathBytesThatAreNotUTF8AreReplacedSequenceBySequence) {
  testing::ScratchDirectory scratch;
  // 0xff is one ill-formed byte; 0xe2 0x82 is the start of a three-byte
  // sequence cut short, which is one ill-formed sequence.
  const fs::path program = scratch.path() / "probe-\xff-\xe2\x82-\xc3\xa9";
  // The copy goes under the odd name so that the running child's executable path contains those
  // raw bytes.
  fs::copy_file(kProbe, program);
  testing::ChildProcess child({.arguments = {program.string(), "wait"}});
  ASSERT_EQ(child.readLine(), "ready");
  RecordingVerifier verifier;
  // The returned identity is ignored; only the path handed to the verifier is checked.
  ParentProcessIdentity::capture(child.pid(), verifier);
  ASSERT_EQ(verifier.paths.size(), 1u);
  // Each of the two ill-formed runs becomes the same three-byte sequence, one for each run, while
  // the well-formed two-byte pair at the end stays as it is.
  EXPECT_EQ(verifier.paths[0], (scratch.path() / "probe-\xef\xbf\xbd-\xef\xbf\xbd-\xc3\xa9").string());
}

// Turns empty optionals into JSON null so the record can be compared field by field with the
// probe's parsed output.
json identityJson(const MCPCodeIdentity& identity) {
  auto optional = [](const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); };
  return {{"executablePath", identity.executablePath},
          {"bundleIdentifier", optional(identity.bundleIdentifier)},
          {"teamIdentifier", optional(identity.teamIdentifier)},
          {"signingIdentifier", optional(identity.signingIdentifier)},
          {"codeHash", optional(identity.codeHash)},
          {"isTeamSigned", identity.isTeamSigned}};
}

// The child reports the identity of whoever started it, as the helper does.
TEST(ParentProcessIdentityTest, AChildReportsTheIdentityOfItsRealParent) {
  // Made canonical so that it equals the path the verifier records after resolving links.
  const fs::path launcher = fs::canonical(kFixtures / "Outer.app/Contents/MacOS/Launcher");
  // The launcher starts the probe with "parent", so the probe's real parent is the launcher and
  // not this test.
  const testing::ProgramResult fromLauncher = testing::runProgram({launcher.string(), "spawn", kProbe, "parent"});
  ASSERT_EQ(fromLauncher.exitCode, 0) << fromLauncher.out;
  EXPECT_EQ(json::parse(fromLauncher.out), identityJson(SecurityClientIdentityVerifier().identity(launcher)));
  // The bundle identifier comes from Outer.app, the nearest enclosing app directory of the
  // launcher.
  EXPECT_EQ(json::parse(fromLauncher.out)["bundleIdentifier"], std::string(ORVANE_TEST_FIXTURE_ID) + ".outer");
  EXPECT_EQ(json::parse(fromLauncher.out)["isTeamSigned"], true);

  // Started directly, the probe's parent is this test process itself.
  const testing::ProgramResult fromTest = testing::runProgram({kProbe, "parent"});
  ASSERT_EQ(fromTest.exitCode, 0) << fromTest.out;
  // On Linux, /proc/self/exe links to this process's executable, which is the path the probe
  // should report.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const json reported = json::parse(fromTest.out);
  EXPECT_EQ(reported["executablePath"], self);
  // This test binary has no team signature, so its reported code hash is the SHA-256 of the file.
  EXPECT_EQ(reported["codeHash"], testing::sha256HexOfFile(self));
  EXPECT_EQ(reported["isTeamSigned"], false);
}

}  // namespace
}  // namespace orvane
