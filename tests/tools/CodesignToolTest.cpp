/*
 * Tests the orvane-codesign tool end to end by running it as a separate program on fresh copies of
 * an unsigned fixture in a scratch directory. Helpers build command lines for sign, show and
 * verify, parse show's key=value output, and list the directory. Each test checks exit codes,
 * error text, the file's bytes and mode, and that signed programs still run. The fixture keeps the
 * unsigned bytes in original_ to compare code hashes against and to confirm that refused commands
 * change nothing.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "platform/support/Hex.h"
#include "tests/platform/codesign/TestFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane::codesign {
namespace {

using ProcessResult = orvane::testing::ProgramResult;
using orvane::testing::ScratchDirectory;
namespace fs = std::filesystem;

// Identity arguments: two certificate and key pairs from different teams, and an ad hoc signature
// that uses neither.
const std::vector<std::string> kDevTeam = {"--cert", ORVANE_TEST_DEV_TEAM_CERT, "--key", ORVANE_TEST_DEV_TEAM_KEY};
const std::vector<std::string> kOtherTeam = {"--cert", ORVANE_TEST_OTHER_TEAM_CERT, "--key",
                                             ORVANE_TEST_OTHER_TEAM_KEY};
const std::vector<std::string> kAdHoc = {"--adhoc"};

// The tool's own path becomes the first argument; inChild is passed to runProgram unchanged and
// defaults to nothing.
ProcessResult tool(std::vector<std::string> arguments, const std::function<void()>& inChild = {}) {
  arguments.insert(arguments.begin(), ORVANE_TEST_TOOL);
  return orvane::testing::runProgram(arguments, {}, inChild);
}

ProcessResult sign(const fs::path& file, const std::string& identifier, const std::vector<std::string>& identity,
                   bool replace = false, const std::function<void()>& inChild = {}) {
  std::vector<std::string> arguments = {"sign", "--identifier", identifier};
  arguments.insert(arguments.end(), identity.begin(), identity.end());
  if (replace) arguments.push_back("--replace");
  arguments.push_back(file.string());
  return tool(arguments, inChild);
}

// Each line is split at its first '='; lines without one are dropped, and a repeated key keeps its
// last value. EXPECT is used rather than ASSERT, so a failed show yields an empty map and a later
// at() throws.
std::map<std::string, std::string> show(const fs::path& file) {
  const ProcessResult result = tool({"show", file.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::map<std::string, std::string> fields;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

std::string hexSha256(const std::vector<std::uint8_t>& bytes) { return support::lowerHex(testing::sha256(bytes)); }

fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions(); }

// Only names are kept, and they are sorted, so two listings compare equal whatever order the
// directory returns.
std::vector<fs::path> entries(const fs::path& directory) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(directory)) found.push_back(entry.path().filename());
  std::sort(found.begin(), found.end());
  return found;
}

class CodesignToolTest : public ::testing::Test {
 protected:
  // Each call makes a separate copy under its own name, so a test can damage one copy without
  // touching the others.
  fs::path program(const std::string& name, fs::perms mode = fs::perms(0755)) const {
    const fs::path path = scratch_.copy(ORVANE_TEST_UNSIGNED_PROGRAM, name);
    fs::permissions(path, mode);
    return path;
  }

  ScratchDirectory scratch_;
  const std::vector<std::uint8_t> original_ = testing::readFile(ORVANE_TEST_UNSIGNED_PROGRAM);
};

TEST_F(CodesignToolTest, SignsShowsAndVerifiesEachKindOfIdentity) {
  struct Row {
    std::string name;
    std::vector<std::string> identity;
    std::string team;
  };
  // The ad hoc row expects "not set", which show prints when no team identifier is present.
  for (const Row& row : {Row{"dev", kDevTeam, "ORVDEVTEAM"}, Row{"other", kOtherTeam, "OTHERTEAM1"},
                         Row{"adhoc", kAdHoc, "not set"}}) {
    SCOPED_TRACE(row.name);
    // The mode is 0750 rather than the default 0755, so the check that signing keeps the mode uses
    // a value that isn't the default.
    const fs::path file = program(row.name, fs::perms(0750));
    const ProcessResult signing = sign(file, "com.halvik.orvane.tool." + row.name, row.identity);
    ASSERT_EQ(signing.exitCode, 0) << signing.err;
    EXPECT_EQ(permissionsOf(file), fs::perms(0750));

    const auto fields = show(file);
    EXPECT_EQ(fields.at("Identifier"), "com.halvik.orvane.tool." + row.name);
    EXPECT_EQ(fields.at("TeamIdentifier"), row.team);
    // CodeHash must equal the SHA-256 of the unsigned bytes, so the code hash doesn't cover the
    // appended signature. CDHash is the SHA-256 of the code directory read back from the signed
    // file.
    EXPECT_EQ(fields.at("CodeHash"), hexSha256(original_));
    EXPECT_EQ(fields.at("CDHash"), hexSha256(testing::directoryBytesOf(file)));

    EXPECT_EQ(tool({"verify", file.string()}).exitCode, 0);
    EXPECT_EQ(tool({"verify", "--strict", file.string()}).exitCode, 0);
    // The signed file must still run and print the fixture's line.
    const ProcessResult run = orvane::testing::runProgram({file.string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "orvane fixture ran\n");
  }
}

TEST_F(CodesignToolTest, RefusesToSignTwiceUnlessAskedToReplace) {
  const fs::path file = program("twice");
  ASSERT_EQ(sign(file, "com.halvik.orvane.first", kDevTeam).exitCode, 0);
  const std::vector<std::uint8_t> signedOnce = testing::readFile(file);

  // Without --replace, a second signing must fail and leave the bytes of the first signature
  // exactly as they were.
  const ProcessResult again = sign(file, "com.halvik.orvane.second", kOtherTeam);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("already signed"), std::string::npos) << again.err;
  EXPECT_EQ(testing::readFile(file), signedOnce);

  const ProcessResult replaced = sign(file, "com.halvik.orvane.second", kOtherTeam, true);
  ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
  const auto fields = show(file);
  EXPECT_EQ(fields.at("Identifier"), "com.halvik.orvane.second");
  EXPECT_EQ(fields.at("TeamIdentifier"), "OTHERTEAM1");
  EXPECT_EQ(fields.at("CodeHash"), hexSha256(original_)) << "the old signature is stripped, not signed over";
  EXPECT_EQ(tool({"verify", "--strict", file.string()}).exitCode, 0);
  EXPECT_EQ(orvane::testing::runProgram({file.string()}).exitCode, 0);
}

TEST_F(CodesignToolTest, FailedSigningLeavesTheOriginalUntouched) {
  const fs::path malformed = program("malformed");
  ASSERT_EQ(sign(malformed, "com.halvik.orvane.malformed", kDevTeam).exitCode, 0);
  std::vector<std::uint8_t> bytes = testing::readFile(malformed);
  // The index counts back 24 bytes from the end and then forward 7. The row that uses this file
  // passes --replace, so the tool has to read the old signature in order to strip it.
  bytes[bytes.size() - 24 + 7] = 0x7f;  // the CMS length, far beyond the file
  testing::writeFile(malformed, bytes);

  // Output limited to a little more than the code: the copy succeeds, the signature's write fails.
  const auto limitFileSize = [size = original_.size()] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Both limits are the code size plus 16 bytes: with 10000 code bytes, any write past byte
    // 10016 fails. SIGXFSZ is ignored so that the oversized write returns an error instead of
    // ending the process.
    const rlimit limit{size + 16, size + 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  struct Row {
    std::string name;
    fs::path file;
    std::vector<std::string> identity;
    std::string identifier;
    bool replace;
    std::function<void()> inChild;
    std::string message;
  };
  const std::vector<std::string> mismatched = {"--cert", ORVANE_TEST_DEV_TEAM_CERT, "--key", ORVANE_TEST_OTHER_TEAM_KEY};
  // Each row must exit with 1 and show its message in the error text.
  const Row rows[] = {
      {"key of another certificate", program("mismatched"), mismatched, "com.halvik.orvane.x", false, {},
       "doesn't belong"},
      {"write fails part-way", program("limited", fs::perms(0700)), kDevTeam, "com.halvik.orvane.x", false,
       limitFileSize, "can't write"},
      {"empty identifier", program("anonymous"), kAdHoc, "", false, {}, "identifier"},
      {"malformed old signature", malformed, kDevTeam, "com.halvik.orvane.x", true, {}, "malformed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The bytes, mode and directory listing are recorded before each attempt and must be the same
    // after it.
    const std::vector<std::uint8_t> before = testing::readFile(row.file);
    const fs::perms mode = permissionsOf(row.file);
    const auto listing = entries(scratch_.path());
    const ProcessResult result = sign(row.file, row.identifier, row.identity, row.replace, row.inChild);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(testing::readFile(row.file), before);
    EXPECT_EQ(permissionsOf(row.file), mode);
    EXPECT_EQ(entries(scratch_.path()), listing) << "no temporary file is left behind";
  }
}

TEST_F(CodesignToolTest, SignsTheTargetOfASymbolicLink) {
  const fs::path file = program("target");
  // The link target is relative, so it resolves inside the scratch directory.
  fs::create_symlink(file.filename(), scratch_.path() / "link");
  ASSERT_EQ(sign(scratch_.path() / "link", "com.halvik.orvane.linked", kDevTeam).exitCode, 0);
  // The link must survive as a link, and the signature must land in the file it points to.
  EXPECT_TRUE(fs::is_symlink(scratch_.path() / "link"));
  EXPECT_EQ(show(file).at("Identifier"), "com.halvik.orvane.linked");
}

TEST_F(CodesignToolTest, VerifyAndShowReportTheFailureStatus) {
  const fs::path unsigned_ = program("unsigned");
  const fs::path tampered = program("tampered");
  const fs::path reserved = program("reserved");
  for (const fs::path& file : {tampered, reserved}) {
    ASSERT_EQ(sign(file, "com.halvik.orvane.x", kDevTeam).exitCode, 0);
  }
  std::vector<std::uint8_t> bytes = testing::readFile(tampered);
  // Flips one bit a quarter of the way into the file.
  bytes[bytes.size() / 4] ^= 0x01;
  testing::writeFile(tampered, bytes);
  bytes = testing::readFile(reserved);
  bytes[bytes.size() - 16] = 1;  // the trailer's reserved field
  testing::writeFile(reserved, bytes);

  struct Row {
    std::vector<std::string> arguments;
    int exitCode;
    std::string status;
  };
  // The reserved row passes plain verify with exit 0 and an empty expected status, and fails only
  // with --strict.
  const Row rows[] = {
      {{"verify", unsigned_.string()}, 1, "(-67062)"},
      {{"show", unsigned_.string()}, 1, "(-67062)"},
      {{"verify", tampered.string()}, 1, "(-67061)"},
      {{"verify", reserved.string()}, 0, ""},
      {{"verify", "--strict", reserved.string()}, 1, "(-67010)"},
      {{"verify", (scratch_.path() / "missing").string()}, 1, "(-67068)"},
  };
  for (const Row& row : rows) {
    // The trace names the last argument, which is the file in every row.
    SCOPED_TRACE(row.arguments.back());
    const ProcessResult result = tool(row.arguments);
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_NE(result.err.find(row.status), std::string::npos) << result.err;
  }
}

TEST_F(CodesignToolTest, RefusesMalformedCommandLines) {
  const std::string file = program("file").string();
  // Each row must exit with 2 and print the usage text. The rows are: no command, an unknown
  // command, sign without --identifier, sign without an identity, sign with both --adhoc and a
  // certificate, sign with a certificate but no key, sign with two files, --identifier with no
  // value, show without a file, show with two files, and an unknown verify option.
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"frobnicate", file},
      {"sign", file, "--adhoc"},
      {"sign", "--identifier", "x", file},
      {"sign", "--identifier", "x", "--adhoc", "--cert", ORVANE_TEST_DEV_TEAM_CERT, "--key",
       ORVANE_TEST_DEV_TEAM_KEY, file},
      {"sign", "--identifier", "x", "--cert", ORVANE_TEST_DEV_TEAM_CERT, file},
      {"sign", "--identifier", "x", "--adhoc", file, file},
      {"sign", "--identifier"},
      {"show"},
      {"show", file, file},
      {"verify", "--lenient", file},
  };
  for (const auto& arguments : rows) {
    const ProcessResult result = tool(arguments);
    EXPECT_EQ(result.exitCode, 2) << ::testing::PrintToString(arguments);
    EXPECT_NE(result.err.find("usage:"), std::string::npos);
  }
  // Usage errors must never touch the file.
  EXPECT_EQ(testing::readFile(file), original_);
}

}  // namespace
}  // namespace orvane::codesign
