/*
 * Tests SecurityClientIdentityVerifier, which turns an executable path into an MCPCodeIdentity:
 * the path is resolved and standardised, paths that name no file are refused, and the file is read
 * and passed to a code-signing service. The signing information then decides the team and signing
 * identifiers, whether the client counts as team-signed, and whether the code hash is the
 * code-directory hash or the SHA-256 of the file. The bundle identifier comes from the nearest
 * enclosing directory named *.app. Signed fixtures pin down the whole record for real signatures.
 * ScriptedCodeService supplies statuses and information that no real signature gives. A run as an
 * unprivileged user shows that an unreadable file is refused even with a valid signature.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "IdentityTestSupport.h"
#include "helper/identity/SecurityClientIdentityVerifier.h"
#include "helper/identity/SecurityClientIdentityVerifierError.h"
#include "platform/codesign/AppendedSignatureService.h"
#include "tests/support/Privileges.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Error = SecurityClientIdentityVerifierError;

// kId ends in a dot, so kId + "team" forms a fixture's signing identifier.
const fs::path kFixtures = ORVANE_TEST_FIXTURES;
const std::string kId = std::string(ORVANE_TEST_FIXTURE_ID) + ".";

// What the code hash of a record should be.
enum class Hash { codeDirectory, file };

// The code-directory hash of a signed fixture, as the signature layer reads it.
std::string codeDirectoryHash(const fs::path& path) {
  // Reads the hash through the real signature service, separately from the verifier under test.
  const codesign::AppendedSignatureService service;
  codesign::StaticCodeRef code;
  codesign::SigningInformation information;
  if (service.createWithPath(path, codesign::kSecCSDefaultFlags, code) != codesign::errSecSuccess ||
      service.copySigningInformation(code, codesign::kSecCSDefaultFlags, information) != codesign::errSecSuccess) {
    // A failure gives text that no hex hash can equal, so the comparison fails instead of the test
    // crashing.
    return "unreadable signature";
  }
  // The unique entry is expected to hold bytes; std::get throws if it holds another type. For
  // example, the bytes ab 01 ff become "ab01ff".
  return testing::hex(std::get<std::vector<std::uint8_t>>(information.at(codesign::kSecCodeInfoUnique)));
}

// Gives "identity of" followed by the path on success, or the error text, so success and refusal
// compare as plain strings; exceptions of other types propagate.
std::string describe(const std::function<MCPCodeIdentity()>& identify) {
  try {
    const MCPCodeIdentity identity = identify();
    return "identity of " + identity.executablePath;
  } catch (const Error& error) {
    return error.what();
  }
}

TEST(SecurityClientIdentityVerifierTest, SignedFixturesGiveThePrescribedRecords) {
  struct Row {
    std::string given;   // relative to the fixtures
    std::string target;  // the file it names, relative to the fixtures
    std::optional<std::string> bundle, team, signing;
    Hash hash;
    bool teamSigned;
  };
  // The team identifier carried by most of the signed fixtures.
  const std::string dev = "ORVDEVTEAM";
  const std::string outer = kId + "outer";
  const std::string launcher = "Outer.app/Contents/MacOS/Launcher";
  const std::string inner = "Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner";
  const std::string plain = "Outer.app/Contents/Helpers/Plain.app/Contents/MacOS/Plain";  // no Info.plist
  const std::string upper = "Upper.APP/Contents/MacOS/Upper";  // upper-case extension: no app bundle
  // For each row the expected path is the target, while the verifier is given the row's other
  // spelling; the rows after the link rows check that bundle lookup happens after resolution, so a
  // linked directory still finds Outer.app.
  const std::vector<Row> rows = {
      {"team", "team", {}, dev, kId + "team", Hash::codeDirectory, true},
      {"other-team", "other-team", {}, "OTHERTEAM1", kId + "other-team", Hash::codeDirectory, true},
      // Valid signatures without a team: the signing identifier stays, the file identifies.
      {"adhoc", "adhoc", {}, {}, kId + "adhoc", Hash::file, false},
      {"no-team", "no-team", {}, {}, kId + "no-team", Hash::file, false},
      // A signature that fails the check gives nothing of it.
      {"tampered", "tampered", {}, {}, {}, Hash::file, false},
      {"unsigned", "unsigned", {}, {}, {}, Hash::file, false},
      // Links are resolved and the path standardised before anything else.
      {"link-to-team", "team", {}, dev, kId + "team", Hash::codeDirectory, true},
      {"Outer.app/Contents/MacOS/../../../team", "team", {}, dev, kId + "team", Hash::codeDirectory, true},
      {"linked-outer/Contents/MacOS/Launcher", launcher, outer, dev, kId + "Launcher", Hash::codeDirectory, true},
      // The nearest directory named *.app decides, even when it has no identifier.
      {launcher, launcher, outer, dev, kId + "Launcher", Hash::codeDirectory, true},
      {inner, inner, kId + "inner", dev, kId + "Inner", Hash::codeDirectory, true},
      {plain, plain, {}, dev, kId + "Plain", Hash::codeDirectory, true},
      {upper, upper, {}, dev, kId + "Upper", Hash::codeDirectory, true},
  };
  SecurityClientIdentityVerifier verifier;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    // The target is made canonical, because the verifier records the resolved, standardised path.
    const fs::path target = fs::canonical(kFixtures / row.target);
    MCPCodeIdentity expected;
    expected.executablePath = target.string();
    expected.bundleIdentifier = row.bundle;
    expected.teamIdentifier = row.team;
    expected.signingIdentifier = row.signing;
    // Only team-signed rows expect the code-directory hash; every row without team signing falls
    // back to the file's SHA-256.
    expected.codeHash = row.hash == Hash::file ? testing::sha256HexOfFile(target) : codeDirectoryHash(target);
    expected.isTeamSigned = row.teamSigned;
    // The whole record is compared, so an unexpected bundle, team or signing value also fails the
    // row.
    EXPECT_EQ(verifier.identity((kFixtures / row.given).string()), expected);
  }
}

TEST(SecurityClientIdentityVerifierTest, PathsThatNameNoFileAreRefused) {
  testing::ScratchDirectory scratch;
  const fs::path fifo = scratch.path() / "fifo";
  // A FIFO exists on disk but is not a file the signature layer accepts, so it reaches the service
  // and comes back with the service's status rather than invalidExecutablePath.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The link points at a name that was never created, so it is left dangling.
  fs::create_symlink(scratch.path() / "nowhere", scratch.path() / "dangling");
  struct Row {
    std::string path;
    Error expected;
  };
  // The rows cover an empty path, relative paths (even ones naming a fixture), a missing name, a
  // path through a regular file, a dangling link and three directories, including an app bundle
  // and the root.
  const std::vector<Row> rows = {
      {"", Error::invalidExecutablePath()},
      {"team", Error::invalidExecutablePath()},
      {"./team", Error::invalidExecutablePath()},
      {(kFixtures / "missing").string(), Error::invalidExecutablePath()},
      {(kFixtures / "team" / "below-a-file").string(), Error::invalidExecutablePath()},
      {(scratch.path() / "dangling").string(), Error::invalidExecutablePath()},
      {kFixtures.string(), Error::invalidExecutablePath()},
      {(kFixtures / "Outer.app").string(), Error::invalidExecutablePath()},
      {"/", Error::invalidExecutablePath()},
      // Something that is there but is no file the signature layer takes.
      {fifo.string(), Error::securityFramework(codesign::errSecCSBadObjectFormat)},
  };
  SecurityClientIdentityVerifier verifier;
  for (const Row& row : rows) {
    // The path is printed in quotes so that the empty-path row can be told apart in a failure
    // message.
    EXPECT_EQ(describe([&] { return verifier.identity(row.path); }), row.expected.what()) << '"' << row.path << '"';
  }
}

// Signing outcomes that no real signature gives, through a scripted service.
class ScriptedCodeService final : public codesign::StaticCodeService {
 public:
  // A failing status here reaches the caller as a securityFramework error, as the code-object test
  // below shows.
  codesign::OSStatus createStatus = codesign::errSecSuccess;
  // When false, creation leaves the code reference as it was while still returning createStatus.
  bool giveObject = true;
  codesign::OSStatus validity = codesign::errSecSuccess;
  codesign::OSStatus informationStatus = codesign::errSecSuccess;
  codesign::SigningInformation information;

  codesign::OSStatus createWithPath(const std::string& path, codesign::SecCSFlags,
                                    codesign::StaticCodeRef& code) const override {
    // The code object is built from the path it was given, so the verifier's later calls refer to
    // that path.
    if (giveObject) code = std::make_shared<codesign::StaticCode>(path);
    return createStatus;
  }
  codesign::OSStatus createWithOpenFile(int, const std::string& path, codesign::SecCSFlags flags,
                                        codesign::StaticCodeRef& code) const override {
    // Forwards to createWithPath and ignores the descriptor, so both ways of creating the code
    // object follow the same script.
    return createWithPath(path, flags, code);
  }
  codesign::OSStatus checkValidity(const codesign::StaticCodeRef&, codesign::SecCSFlags) const override {
    return validity;
  }
  codesign::OSStatus copySigningInformation(const codesign::StaticCodeRef&, codesign::SecCSFlags,
                                            codesign::SigningInformation& out) const override {
    // The information is copied out even when informationStatus reports a failure, so the rows can
    // show that the verifier discards it on failure.
    out = information;
    return informationStatus;
  }
};

TEST(SecurityClientIdentityVerifierTest, SigningInformationDecidesTeamSigningAndTheCodeHash) {
  // The unsigned fixture is a real, readable file; everything about its signature comes from the
  // script.
  const fs::path file = fs::canonical(kFixtures / "unsigned");
  const std::string fileHash = testing::sha256HexOfFile(file);
  const std::vector<std::uint8_t> unique = {0xab, 0x01, 0xff};
  using codesign::kSecCodeInfoIdentifier, codesign::kSecCodeInfoTeamIdentifier, codesign::kSecCodeInfoUnique;
  struct Row {
    const char* name;
    codesign::OSStatus validity;
    codesign::OSStatus informationStatus;
    codesign::SigningInformation information;
    std::optional<std::string> team, signing;
    std::string codeHash;
    bool teamSigned;
  };
  const codesign::SigningInformation full = {{kSecCodeInfoIdentifier, std::string("com.example.client")},
                                             {kSecCodeInfoTeamIdentifier, std::string("TEAM1")},
                                             {kSecCodeInfoUnique, unique}};
  // Each row sets the validity and information statuses and the information map; only the first
  // row, with a non-empty team, a non-empty signing identifier and a unique entry, gives the
  // code-directory hash.
  const std::vector<Row> rows = {
      {"team-signed", 0, 0, full, "TEAM1", "com.example.client", "ab01ff", true},
      {"invalid signature: information unread", codesign::errSecCSSignatureFailed, 0, full, {}, {}, fileHash, false},
      {"information unreadable", 0, codesign::errSecCSInternalError, full, {}, {}, fileHash, false},
      {"without the code-directory hash: still team-signed",
       0,
       0,
       {{kSecCodeInfoIdentifier, std::string("com.example.client")},
        {kSecCodeInfoTeamIdentifier, std::string("TEAM1")}},
       "TEAM1",
       "com.example.client",
       fileHash,
       true},
      {"empty team identifier is kept, not team-signed",
       0,
       0,
       {{kSecCodeInfoIdentifier, std::string("com.example.client")},
        {kSecCodeInfoTeamIdentifier, std::string()},
        {kSecCodeInfoUnique, unique}},
       "",
       "com.example.client",
       fileHash,
       false},
      {"empty signing identifier is kept, not team-signed",
       0,
       0,
       {{kSecCodeInfoIdentifier, std::string()},
        {kSecCodeInfoTeamIdentifier, std::string("TEAM1")},
        {kSecCodeInfoUnique, unique}},
       "TEAM1",
       "",
       fileHash,
       false},
      {"values of other types count as absent",
       0,
       0,
       {{kSecCodeInfoIdentifier, std::int64_t{7}},
        {kSecCodeInfoTeamIdentifier, std::vector<std::uint8_t>{1}},
        {kSecCodeInfoUnique, std::string("ab")}},
       {},
       {},
       fileHash,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto service = std::make_shared<ScriptedCodeService>();
    service->validity = row.validity;
    service->informationStatus = row.informationStatus;
    service->information = row.information;
    // The verifier uses the scripted service in place of the real one.
    const MCPCodeIdentity identity = SecurityClientIdentityVerifier(service).identity(file.string());
    EXPECT_EQ(identity.executablePath, file.string());
    EXPECT_EQ(identity.teamIdentifier, row.team);
    EXPECT_EQ(identity.signingIdentifier, row.signing);
    EXPECT_EQ(identity.codeHash, row.codeHash);
    EXPECT_EQ(identity.isTeamSigned, row.teamSigned);
    // The unsigned fixture is not inside any *.app directory, so no row gets a bundle identifier.
    EXPECT_EQ(identity.bundleIdentifier, std::nullopt);
  }
}

TEST(SecurityClientIdentityVerifierTest, FailuresToMakeTheCodeObjectCarryTheirStatus) {
  const std::string file = (kFixtures / "team").string();
  auto service = std::make_shared<ScriptedCodeService>();
  // A failing creation status comes back unchanged inside the securityFramework error.
  service->createStatus = codesign::errSecCSInternalError;
  EXPECT_EQ(describe([&] { return SecurityClientIdentityVerifier(service).identity(file); }),
            std::string(Error::securityFramework(codesign::errSecCSInternalError).what()));
  service->createStatus = codesign::errSecSuccess;
  // A success status with no code object is still refused, and the error then carries status 0.
  service->giveObject = false;
  EXPECT_EQ(describe([&] { return SecurityClientIdentityVerifier(service).identity(file); }),
            std::string(Error::securityFramework(0).what()));
}

// Run as a user that may not read the file (root reads anything).
TEST(SecurityClientIdentityVerifierTest, AnUnreadableFileFailsEvenWithAValidSignature) {
  testing::ScratchDirectory scratch;
  const fs::path unreadable = scratch.path() / "unreadable";
  fs::copy_file(kFixtures / "team", unreadable);
  // With no permission bits left, only a privileged user could still read the copy.
  fs::permissions(unreadable, fs::perms::none);

  auto validTeamSignature = std::make_shared<ScriptedCodeService>();
  validTeamSignature->information = {{codesign::kSecCodeInfoIdentifier, std::string("com.example.client")},
                                     {codesign::kSecCodeInfoTeamIdentifier, std::string("TEAM1")}};
  // Both the real service and a script that reports a valid team signature are tried, separated by
  // "|", and both refusals must be unreadableExecutable, so reading the file cannot be skipped.
  const std::string outcome = testing::runAsUnprivilegedUser([&] {
    return describe([&] { return SecurityClientIdentityVerifier().identity(unreadable.string()); }) + "|" +
           describe([&] { return SecurityClientIdentityVerifier(validTeamSignature).identity(unreadable.string()); });
  });
  EXPECT_EQ(outcome, "unreadableExecutable|unreadableExecutable");
}

}  // namespace
}  // namespace orvane
