/*
 * Tests AppendedSignatureService on files signed by appending: code bytes, then a CBOR code
 * directory, then a CMS signature over that directory, then a SignatureTrailer holding the two
 * lengths, as CraftedSignatureTest::write lays them out. Fixtures made by the build are checked
 * for their default and strict verdicts and their signing information, and crafted files probe the
 * directory parser. Other tests cover refused creations, code objects bound to an open file, when
 * trust anchors are loaded, checks on several threads, and the ValidationCache. That cache
 * remembers strict verdicts keyed by file identity and is read through a clock the tests set.
 * SignatureLayout::locate is tested directly for its length arithmetic.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <latch>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/codesign/AppendedSignatureService.h"
#include "platform/codesign/CmsSignature.h"
#include "platform/codesign/SignatureTrailer.h"
#include "platform/codesign/ValidationCache.h"
#include "platform/support/UniqueFd.h"
#include "tests/platform/codesign/TestFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/WaitBound.h"

namespace orvane::codesign {
namespace {

using nlohmann::json;
using orvane::testing::ScratchDirectory;

// A fixture made by the build; an absolute name stands for itself.
std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(ORVANE_TEST_FIXTURES) / name; }

using testing::directoryBytesOf;
using testing::sha256;

// Returns nullopt when the key is absent; std::get throws for a value that is not a string, and
// gtest then reports the test as failed.
std::optional<std::string> textValue(const SigningInformation& information, const char* key) {
  const auto found = information.find(key);
  if (found == information.end()) return std::nullopt;
  return std::get<std::string>(found->second);
}

// The statuses of one evaluation. Fields after a failed creation keep errSecSuccess, because
// evaluate stops at that point.
struct Outcome {
  OSStatus created = errSecSuccess;
  OSStatus valid = errSecSuccess;
  OSStatus strictlyValid = errSecSuccess;
  OSStatus copied = errSecSuccess;
  SigningInformation information;
};

// Creates one code object, then runs the default check, the strict check and a copy of signing
// information with the flag that adds the team, in that order and all on the same object.
Outcome evaluate(const StaticCodeService& service, const std::filesystem::path& path) {
  Outcome outcome;
  StaticCodeRef code;
  outcome.created = service.createWithPath(path, kSecCSDefaultFlags, code);
  if (outcome.created != errSecSuccess) return outcome;
  outcome.valid = service.checkValidity(code, kSecCSDefaultFlags);
  outcome.strictlyValid = service.checkValidity(code, kSecCSStrictValidate);
  outcome.copied = service.copySigningInformation(code, kSecCSSigningInformation, outcome.information);
  return outcome;
}

class CodeSignatureTest : public ::testing::Test {
 protected:
  // Every test of this fixture shares one service whose anchors come from ORVANE_TEST_DEV_CA.
  const AppendedSignatureService service_{ORVANE_TEST_DEV_CA};
};

TEST_F(CodeSignatureTest, BuildMadeFixturesGiveTheirStatusesAndSigningInformation) {
  constexpr auto none = std::nullopt;
  const std::string team = "ORVDEVTEAM";
  struct Row {
    std::string file;
    OSStatus valid;
    OSStatus strictlyValid;
    OSStatus copied;
    std::optional<std::string> identifier;  // none: no signing information at all
    std::optional<std::string> team;
  };
  const std::string id = "com.halvik.orvane.fixture.";
  // copied fails only when the signature can't be read at all (garbage or truncated CMS, or
  // lengths beyond the file); untrusted and tampered files still give their information.
  // reserved-set passes the default check but fails the strict one.
  const Row rows[] = {
      {"team", 0, 0, 0, id + "team", team},
      {"other-team", 0, 0, 0, id + "other-team", "OTHERTEAM1"},
      {"adhoc", 0, 0, 0, id + "adhoc", none},
      {"no-team", 0, 0, 0, id + "no-team", none},
      {"link-to-team", 0, 0, 0, id + "team", team},
      {"Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner", 0, 0, 0, id + "nested", team},
      {ORVANE_TEST_SIGNED_PROGRAM, 0, 0, 0, id + "post-build", team},
      {"reserved-set", 0, errSecCSBadMainExecutable, 0, id + "reserved-set", team},
      {"no-eku", errSecCSSignatureUntrusted, errSecCSSignatureUntrusted, 0, id + "no-eku", team},
      {"untrusted", errSecCSSignatureUntrusted, errSecCSSignatureUntrusted, 0, id + "untrusted", team},
      {"tampered-code", errSecCSSignatureFailed, errSecCSSignatureFailed, 0, id + "tampered-code", team},
      {"tampered-directory", errSecCSSignatureFailed, errSecCSSignatureFailed, 0, id + "tampered-directory", team},
      {"adhoc-tampered-code", errSecCSSignatureFailed, errSecCSSignatureFailed, 0, id + "adhoc-tampered-code", none},
      {"unsigned", errSecCSUnsigned, errSecCSUnsigned, 0, none, none},
      {"zero-bytes", errSecCSUnsigned, errSecCSUnsigned, 0, none, none},
      {"truncated-trailer", errSecCSUnsigned, errSecCSUnsigned, 0, none, none},
      {"garbage-cms", errSecCSSignatureNotVerifiable, errSecCSSignatureNotVerifiable,
       errSecCSSignatureNotVerifiable, none, none},
      {"truncated-cms", errSecCSSignatureNotVerifiable, errSecCSSignatureNotVerifiable,
       errSecCSSignatureNotVerifiable, none, none},
      {"lengths-beyond-file", errSecCSBadObjectFormat, errSecCSBadObjectFormat, errSecCSBadObjectFormat, none,
       none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const Outcome outcome = evaluate(service_, fixture(row.file));
    ASSERT_EQ(outcome.created, errSecSuccess);
    EXPECT_EQ(outcome.valid, row.valid);
    EXPECT_EQ(outcome.strictlyValid, row.strictlyValid);
    EXPECT_EQ(outcome.copied, row.copied);
    // Information is compared only when copying succeeded; unsigned files succeed with an empty
    // map.
    if (outcome.copied != errSecSuccess) continue;
    EXPECT_EQ(textValue(outcome.information, kSecCodeInfoIdentifier), row.identifier);
    EXPECT_EQ(textValue(outcome.information, kSecCodeInfoTeamIdentifier), row.team);
    const auto unique = outcome.information.find(kSecCodeInfoUnique);
    // A row without an identifier needs a wholly empty map. Otherwise the unique value must be the
    // SHA-256 of the file's directory bytes as testing::directoryBytesOf extracts them.
    if (!row.identifier) {
      EXPECT_TRUE(outcome.information.empty());
    } else {
      ASSERT_NE(unique, outcome.information.end());
      EXPECT_EQ(std::get<std::vector<std::uint8_t>>(unique->second),
                sha256(directoryBytesOf(fixture(row.file))));
    }
  }
}

TEST_F(CodeSignatureTest, TeamIdentifierNeedsTheSigningInformationFlag) {
  StaticCodeRef code;
  ASSERT_EQ(service_.createWithPath(fixture("team"), kSecCSDefaultFlags, code), errSecSuccess);
  SigningInformation information;
  // With default flags the identifier is still copied, but the team is left out.
  ASSERT_EQ(service_.copySigningInformation(code, kSecCSDefaultFlags, information), errSecSuccess);
  EXPECT_EQ(textValue(information, kSecCodeInfoIdentifier), "com.halvik.orvane.fixture.team");
  EXPECT_EQ(information.count(kSecCodeInfoTeamIdentifier), 0u);
}

TEST_F(CodeSignatureTest, SignedExecutablesStillRun) {
  // The nested helper and the program signed after the build are included too: each must load and
  // print the fixture's line despite its appended signature.
  for (const char* name : {"team", "adhoc", "link-to-team", "Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner",
                           ORVANE_TEST_SIGNED_PROGRAM}) {
    SCOPED_TRACE(name);
    const orvane::testing::ProgramResult result = orvane::testing::runProgram({fixture(name).string()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "orvane fixture ran\n");
  }
}

TEST_F(CodeSignatureTest, SignedCopiesCarryNoDebugInformationButLinkToIt) {
  for (const char* name : {"team", "Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner"}) {
    SCOPED_TRACE(name);
    const auto copy = fixture(name);
    const auto sections = testing::elfSections(copy);
    EXPECT_FALSE(sections.contains(".debug_info"));
    EXPECT_FALSE(sections.contains(".debug_line"));
    ASSERT_TRUE(sections.contains(".gnu_debuglink"));

    // The link: the debug file's name, padded to four bytes, then its CRC-32.
    const std::vector<std::uint8_t>& link = sections.at(".gnu_debuglink");
    // The name ends at its first NUL, where this constructor stops reading.
    const std::string linked(reinterpret_cast<const char*>(link.data()));
    EXPECT_EQ(linked, copy.filename().string() + ".debug");
    // The name plus at least one NUL, rounded up to a multiple of four, then four CRC bytes. A
    // 10-character name gives (10 + 4) / 4 × 4 = 12, plus 4, so 16 bytes.
    ASSERT_EQ(link.size(), (linked.size() + 4) / 4 * 4 + 4);
    std::uint32_t crc = 0;
    // memcpy reads the last four bytes without an unaligned access; they are taken in host byte
    // order.
    std::memcpy(&crc, link.data() + link.size() - 4, sizeof(crc));

    // Where debuggers look: the .debug folder beside the executable.
    const auto debugFile = copy.parent_path() / ".debug" / linked;
    EXPECT_EQ(testing::crc32(testing::readFile(debugFile)), crc);
    const auto debugSections = testing::elfSections(debugFile);
    EXPECT_TRUE(debugSections.contains(".debug_info"));
    EXPECT_TRUE(debugSections.contains(".debug_line"));
  }
}

// Signed files built here from crafted code directories: what no tool makes.
class CraftedSignatureTest : public CodeSignatureTest {
 protected:
  // Loaded once for the whole suite and released after it; write signs every crafted directory
  // with it.
  static void SetUpTestSuite() {
    identity_ = std::make_unique<SigningIdentity>(
        SigningIdentity::load(ORVANE_TEST_DEV_TEAM_CERT, ORVANE_TEST_DEV_TEAM_KEY));
  }
  static void TearDownTestSuite() { identity_.reset(); }

  // code, directory, CMS over the directory, trailer.
  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& code,
                              const std::vector<std::uint8_t>& directory) const {
    // The CMS covers the directory bytes alone, and the code is tied to it only through codeHash
    // inside the directory. The trailer holds just the two lengths, so the code length follows
    // from the file's size.
    std::vector<std::uint8_t> image = code;
    image.insert(image.end(), directory.begin(), directory.end());
    const std::vector<std::uint8_t> cms = CmsSignature::sign(*identity_, directory);
    image.insert(image.end(), cms.begin(), cms.end());
    SignatureTrailer trailer;
    trailer.directoryLength = directory.size();
    trailer.cmsLength = cms.size();
    const auto encoded = trailer.encode();
    image.insert(image.end(), encoded.begin(), encoded.end());
    // Every row passes the same name, so every crafted file has the same path.
    const std::filesystem::path path = scratch_.path() / name;
    testing::writeFile(path, image);
    return path;
  }

  // The regular directory record: four fields, with the SHA-256 of the code as a CBOR byte string.
  // Rows edit a copy of it to make each irregularity.
  static json record(const std::vector<std::uint8_t>& code) {
    return json{{"version", 1}, {"identifier", "com.halvik.orvane.crafted"}, {"hashType", 2},
                {"codeHash", json::binary(sha256(code))}};
  }

  static std::unique_ptr<SigningIdentity> identity_;
  ScratchDirectory scratch_;
};

std::unique_ptr<SigningIdentity> CraftedSignatureTest::identity_;

TEST_F(CraftedSignatureTest, DirectoriesAreParsedStrictlyAndIrregularitiesRefusedUnderStrict) {
  const std::vector<std::uint8_t> code = testing::readFile(ORVANE_TEST_UNSIGNED_PROGRAM);
  const std::vector<std::uint8_t> signedCode = testing::readFile(fixture("team"));
  const auto cbor = [](const json& value) { return json::to_cbor(value); };
  const auto edited = [&](auto change) {
    json value = record(code);
    change(value);
    return json::to_cbor(value);
  };
  // The regular encoding of record(code); the hand edits below change single bytes of it.
  const std::vector<std::uint8_t> canonical = cbor(record(code));
  const auto appended = [](std::vector<std::uint8_t> bytes, std::initializer_list<std::uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return bytes;
  };
  std::vector<std::uint8_t> wideInteger = canonical;  // "version": 1 written with a following byte
  wideInteger.back() = 0x18;
  wideInteger.push_back(0x01);
  std::vector<std::uint8_t> indefinite = canonical;   // the same map with an indefinite length
  indefinite.front() = 0xbf;
  indefinite.push_back(0xff);
  // The appended pair repeats the version key, and the changed first byte makes the map's entry
  // count include it.
  std::vector<std::uint8_t> duplicate = appended(canonical, {0x67, 'v', 'e', 'r', 's', 'i', 'o', 'n', 0x01});
  duplicate.front() = 0xa5;
  // A tag put in front of the otherwise regular map.
  std::vector<std::uint8_t> tagged = {0xd9, 0xd9, 0xf7};
  tagged.insert(tagged.end(), canonical.begin(), canonical.end());

  struct Row {
    const char* name;
    std::vector<std::uint8_t> code;
    std::vector<std::uint8_t> directory;
    OSStatus valid;
    OSStatus strictlyValid;
  };
  // Irregularities that still decode to the same record (an unknown field, an over-long integer,
  // an indefinite length, or a signature over code that is already signed) pass the default check
  // and fail only the strict one. Ones that break the record fail both, with a format, digest,
  // version or hash status.
  const Row rows[] = {
      {"canonical", code, canonical, 0, 0},
      {"unknown field", code, edited([](json& v) { v["comment"] = "x"; }), 0, errSecCSBadMainExecutable},
      {"wide integer", code, wideInteger, 0, errSecCSBadMainExecutable},
      {"indefinite map", code, indefinite, 0, errSecCSBadMainExecutable},
      {"signature over a signed file", signedCode, cbor(record(signedCode)), 0, errSecCSBadMainExecutable},
      {"duplicate key", code, duplicate, errSecCSBadDictionaryFormat, errSecCSBadDictionaryFormat},
      {"tagged", code, tagged, errSecCSBadDictionaryFormat, errSecCSBadDictionaryFormat},
      {"not CBOR", code, {'g', 'a', 'r', 'b', 'a', 'g', 'e'}, errSecCSBadDictionaryFormat,
       errSecCSBadDictionaryFormat},
      {"array", code, cbor(json::array({1, 2})), errSecCSBadDictionaryFormat, errSecCSBadDictionaryFormat},
      {"trailing byte", code, appended(canonical, {0x00}), errSecCSBadDictionaryFormat,
       errSecCSBadDictionaryFormat},
      {"missing identifier", code, edited([](json& v) { v.erase("identifier"); }), errSecCSBadDictionaryFormat,
       errSecCSBadDictionaryFormat},
      {"empty identifier", code, edited([](json& v) { v["identifier"] = ""; }), errSecCSBadDictionaryFormat,
       errSecCSBadDictionaryFormat},
      {"identifier not UTF-8", code, edited([](json& v) { v["identifier"] = "a\xff"; }),
       errSecCSBadDictionaryFormat, errSecCSBadDictionaryFormat},
      {"numeric identifier", code, edited([](json& v) { v["identifier"] = 7; }), errSecCSBadDictionaryFormat,
       errSecCSBadDictionaryFormat},
      {"hash as text", code, edited([](json& v) { v["codeHash"] = "00"; }), errSecCSBadDictionaryFormat,
       errSecCSBadDictionaryFormat},
      {"hash of 31 bytes", code,
       edited([](json& v) { v["codeHash"] = json::binary(std::vector<std::uint8_t>(31, 0)); }),
       errSecCSBadDictionaryFormat, errSecCSBadDictionaryFormat},
      {"SHA-1 hash type", code,
       edited([](json& v) {
         v["hashType"] = 1;
         v["codeHash"] = json::binary(std::vector<std::uint8_t>(20, 0));
       }),
       errSecCSUnsupportedDigestAlgorithm, errSecCSUnsupportedDigestAlgorithm},
      {"version 2", code, edited([](json& v) { v["version"] = 2; }), errSecCSSignatureUnsupported,
       errSecCSSignatureUnsupported},
      {"hash of other code", code, edited([](json& v) { v["codeHash"] = json::binary(sha256({})); }),
       errSecCSSignatureFailed, errSecCSSignatureFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Creation must succeed for every row; only the checks tell the rows apart.
    const Outcome outcome = evaluate(service_, write("crafted", row.code, row.directory));
    ASSERT_EQ(outcome.created, errSecSuccess);
    EXPECT_EQ(outcome.valid, row.valid);
    EXPECT_EQ(outcome.strictlyValid, row.strictlyValid);
  }
}

TEST_F(CodeSignatureTest, CreateRefusesWhatIsNoSignableFile) {
  ScratchDirectory scratch;
  ASSERT_EQ(::mkfifo((scratch.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(scratch.path() / "gone", scratch.path() / "dangling");
  // A missing path, a dangling link and a path below a regular file are not found. A plain
  // directory and an app bundle directory are both a bad bundle. A FIFO exists but is not a
  // regular file, so its object format is bad.
  const std::pair<std::string, OSStatus> rows[] = {
      {"", errSecCSStaticCodeNotFound},
      {(scratch.path() / "missing").string(), errSecCSStaticCodeNotFound},
      {(scratch.path() / "dangling").string(), errSecCSStaticCodeNotFound},
      {(fixture("team") / "below-a-file").string(), errSecCSStaticCodeNotFound},
      {scratch.path().string(), errSecCSBadBundleFormat},
      {fixture("Outer.app").string(), errSecCSBadBundleFormat},
      {(scratch.path() / "fifo").string(), errSecCSBadObjectFormat},
  };
  for (const auto& [path, status] : rows) {
    SCOPED_TRACE(path);
    StaticCodeRef code;
    EXPECT_EQ(service_.createWithPath(path, kSecCSDefaultFlags, code), status);
    // Each refusal leaves the out reference null.
    EXPECT_EQ(code, nullptr);
  }
}

// A code object for an open file (such as a process's running image) reads
// that file for as long as it lives, whatever its path names later and
// whether or not the caller keeps its own descriptor.
TEST_F(CodeSignatureTest, ACodeObjectForAnOpenFileChecksThatFileNotItsPath) {
  ScratchDirectory scratch;
  const struct {
    const char* file;
    OSStatus strictlyValid;
    std::optional<std::string> team;
  } rows[] = {
      {"team", errSecSuccess, "ORVDEVTEAM"},
      {"other-team", errSecSuccess, "OTHERTEAM1"},
      {"tampered-code", errSecCSSignatureFailed, "ORVDEVTEAM"},  // information is read without a check
      {"unsigned", errSecCSUnsigned, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto path = scratch.copy(fixture(row.file), row.file);
    support::UniqueFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened.valid());
    StaticCodeRef code;
    ASSERT_EQ(service_.createWithOpenFile(opened.get(), path, kSecCSDefaultFlags, code), errSecSuccess);
    ASSERT_NE(code, nullptr);
    // The reported path is the one passed in.
    EXPECT_EQ(code->path(), path.string());
    // The path now names another file, and the caller's descriptor is gone.
    std::filesystem::rename(scratch.copy(fixture(row.strictlyValid == errSecSuccess ? "unsigned" : "team"), "new"),
                            path);
    opened.reset();
    // If the check read the path, the swap would flip every row: valid rows would meet an unsigned
    // file and failing rows a valid team file.
    EXPECT_EQ(service_.checkValidity(code, kSecCSStrictValidate), row.strictlyValid);
    SigningInformation information;
    ASSERT_EQ(service_.copySigningInformation(code, kSecCSSigningInformation, information), errSecSuccess);
    EXPECT_EQ(textValue(information, kSecCodeInfoTeamIdentifier), row.team);
  }
}

TEST_F(CodeSignatureTest, CreateFromAnOpenFileRefusesWhatIsNoSignableFile) {
  ScratchDirectory scratch;
  ASSERT_EQ(::mkfifo((scratch.path() / "fifo").c_str(), 0600), 0);
  const support::UniqueFd directory(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const support::UniqueFd fifo(::open((scratch.path() / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // O_PATH gives a descriptor that names the file but can't be read through.
  const support::UniqueFd pathOnly(::open(fixture("team").c_str(), O_PATH | O_CLOEXEC));
  const support::UniqueFd file(::open(fixture("team").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid() && fifo.valid() && pathOnly.valid() && file.valid());
  const struct {
    const char* name;
    int descriptor;
    SecCSFlags flags;
    OSStatus status;
  } rows[] = {
      {"no descriptor", -1, kSecCSDefaultFlags, errSecCSStaticCodeNotFound},
      {"a descriptor that isn't open", 1 << 20, kSecCSDefaultFlags, errSecCSStaticCodeNotFound},
      {"a directory", directory.get(), kSecCSDefaultFlags, errSecCSBadBundleFormat},
      {"a FIFO", fifo.get(), kSecCSDefaultFlags, errSecCSBadObjectFormat},
      {"an unknown flag", file.get(), kSecCSStrictValidate, errSecCSInvalidFlags},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StaticCodeRef code;
    // /named doesn't exist, so these statuses depend on the descriptor and the flags alone.
    EXPECT_EQ(service_.createWithOpenFile(row.descriptor, "/named", row.flags, code), row.status);
    EXPECT_EQ(code, nullptr);
  }
  // A descriptor that can't read gives a code object whose checks fail.
  StaticCodeRef code;
  // Creation accepts the O_PATH descriptor; the failure only shows as errSecIO at the first check
  // that has to read.
  ASSERT_EQ(service_.createWithOpenFile(pathOnly.get(), fixture("team"), kSecCSDefaultFlags, code), errSecSuccess);
  EXPECT_EQ(service_.checkValidity(code, kSecCSDefaultFlags), errSecIO);
}

TEST_F(CodeSignatureTest, RefusesUnknownFlagsAndForeignCodeObjects) {
  StaticCodeRef code;
  // Each call accepts only its own flags: creation refuses the strict flag, checkValidity refuses
  // the information flag and copySigningInformation refuses the strict flag.
  EXPECT_EQ(service_.createWithPath(fixture("team"), kSecCSStrictValidate, code), errSecCSInvalidFlags);
  ASSERT_EQ(service_.createWithPath(fixture("team"), kSecCSDefaultFlags, code), errSecSuccess);
  SigningInformation information;
  EXPECT_EQ(service_.checkValidity(code, kSecCSSigningInformation), errSecCSInvalidFlags);
  EXPECT_EQ(service_.copySigningInformation(code, kSecCSStrictValidate, information), errSecCSInvalidFlags);

  // A null reference and a StaticCode made directly rather than by this service are both treated
  // as foreign.
  for (const StaticCodeRef& foreign : {StaticCodeRef(), StaticCodeRef(std::make_shared<StaticCode>("/bin/true"))}) {
    EXPECT_EQ(service_.checkValidity(foreign, kSecCSDefaultFlags), errSecCSInvalidObjectRef);
    EXPECT_EQ(service_.copySigningInformation(foreign, kSecCSSigningInformation, information),
              errSecCSInvalidObjectRef);
  }
}

TEST_F(CodeSignatureTest, SignedCodeNeedsLoadableAnchorsButAdHocCodeDoesNot) {
  const AppendedSignatureService withoutAnchors("/nonexistent/anchors.pem");
  // Anchors that can't be loaded give an internal error for signed code, not an untrusted verdict.
  EXPECT_EQ(evaluate(withoutAnchors, fixture("team")).valid, errSecCSInternalError);
  EXPECT_EQ(evaluate(withoutAnchors, fixture("adhoc")).valid, errSecSuccess);
  // Ad hoc code is checked by its code hash alone.
  EXPECT_EQ(evaluate(withoutAnchors, fixture("adhoc-tampered-code")).valid, errSecCSSignatureFailed);
}

// A signature naming a digest that OpenSSL can't set up is refused, and
// refusing it leaks nothing (the sanitizer build sees a leak).
TEST_F(CodeSignatureTest, RefusesASignatureWithAnUnknownDigestAlgorithm) {
  std::vector<std::uint8_t> image = testing::readFile(fixture("team"));
  const std::array<std::uint8_t, 11> sha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  // The trailer is the file's last kSize bytes, and its cmsLength locates the CMS just before it.
  const auto trailer =
      SignatureTrailer::decode(std::span<const std::uint8_t>(image).last<SignatureTrailer::kSize>());
  ASSERT_TRUE(trailer);
  const auto cms = image.end() - SignatureTrailer::kSize - static_cast<std::ptrdiff_t>(trailer->cmsLength);
  // The search starts at the CMS, so the match lies inside the signature and not in the code or
  // the directory.
  const auto oid = std::search(cms, image.end(), sha256Oid.begin(), sha256Oid.end());
  ASSERT_NE(oid, image.end());
  oid[2] = 0x62;  // the digest algorithms' first entry: 2.18.840.1.101.3.4.2.1, which nothing implements
  ScratchDirectory scratch;
  testing::writeFile(scratch.path() / "unknown-digest", image);
  const Outcome outcome = evaluate(service_, scratch.path() / "unknown-digest");
  // Both checks report signatureFailed, not an unsupported-digest status.
  EXPECT_EQ(outcome.valid, errSecCSSignatureFailed);
  EXPECT_EQ(outcome.strictlyValid, errSecCSSignatureFailed);
}

TEST_F(CodeSignatureTest, AnchorsAreReadByTheFirstCheckThatFindsThemAndKept) {
  ScratchDirectory scratch;
  const auto anchors = scratch.path() / "anchors.pem";
  // The service gets the anchor path before any file exists there.
  const AppendedSignatureService service(anchors.string());
  // A missing file is tried again at the next check.
  EXPECT_EQ(evaluate(service, fixture("team")).valid, errSecCSInternalError);
  std::filesystem::copy_file(ORVANE_TEST_DEV_CA, anchors);
  EXPECT_EQ(evaluate(service, fixture("team")).valid, errSecSuccess);
  // With the file gone, later checks still pass on anchors already held in memory.
  std::filesystem::remove(anchors);

  // Kept, and shared by checks on several threads that still refuse what the
  // anchors don't vouch for.
  const std::pair<const char*, OSStatus> expected[] = {
      {"team", errSecSuccess},
      {"untrusted", errSecCSSignatureUntrusted},
      {"no-eku", errSecCSSignatureUntrusted},
      {"tampered-code", errSecCSSignatureFailed},
  };
  std::vector<std::future<void>> checks;
  for (int thread = 0; thread < 4; ++thread) {
    // Four threads check the same four files at once against the kept anchors; the lambda captures
    // by reference, so every thread must finish before the locals go out of scope.
    checks.push_back(std::async(std::launch::async, [&] {
      for (const auto& [file, status] : expected) {
        SCOPED_TRACE(file);
        EXPECT_EQ(evaluate(service, fixture(file)).strictlyValid, status);
      }
    }));
  }
  // get waits for each thread and rethrows anything it threw.
  for (auto& check : checks) check.get();
}

TEST(TrustAnchorsTest, FirstChecksOnSeveralThreadsAtOnceShareFreshAnchors) {
  // No check has used the anchors yet when all of them start; every round
  // gets a service of its own, so each one starts from a fresh store.
  constexpr int kThreads = 4;
  for (int round = 0; round < 4; ++round) {
    const AppendedSignatureService service(ORVANE_TEST_DEV_CA);
    // The latch releases all threads together, so their first checks race to load the anchors of a
    // fresh service.
    std::latch start(kThreads);
    std::vector<std::future<void>> checks;
    for (int thread = 0; thread < kThreads; ++thread) {
      checks.push_back(std::async(std::launch::async, [&] {
        start.arrive_and_wait();
        EXPECT_EQ(evaluate(service, fixture("team")).strictlyValid, errSecSuccess);
      }));
    }
    for (auto& check : checks) check.get();
  }
}

TEST_F(CodeSignatureTest, UnreadableFileGivesACodeObjectWhoseChecksFailForOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a file that only root can read needs root";
  ScratchDirectory scratch;
  // 0711 lets other users reach the file through the directory without listing it.
  std::filesystem::permissions(scratch.path(), std::filesystem::perms(0711));
  const std::filesystem::path path = scratch.copy(fixture("team"), "unreadable");
  // No permission bits at all: only root can still read the file.
  std::filesystem::permissions(path, std::filesystem::perms::none);
  EXPECT_EQ(evaluate(service_, path).valid, errSecSuccess) << "root still reads it";

  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child drops supplementary groups, then its group, then its user, all to the id 65534. The
  // group goes before the user because after setuid it could no longer be changed.
  if (child == 0) {
    ::close(results[0]);
    // Starting at 1 rather than errSecSuccess makes a failed privilege drop show up as unexpected
    // statuses.
    std::array<OSStatus, 3> statuses{1, 1, 1};
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      StaticCodeRef code;
      SigningInformation information;
      statuses[0] = service_.createWithPath(path, kSecCSDefaultFlags, code);
      statuses[1] = service_.checkValidity(code, kSecCSDefaultFlags);
      statuses[2] = service_.copySigningInformation(code, kSecCSSigningInformation, information);
    }
    // _exit skips the exit handlers and gtest state the child inherited through fork.
    const bool written = ::write(results[1], statuses.data(), sizeof statuses) == sizeof statuses;
    ::_exit(written ? 0 : 1);
  }
  ::close(results[1]);
  std::array<OSStatus, 3> statuses{};
  std::size_t got = 0;
  // Reads until all three statuses have arrived or the pipe closes; a short read fails the size
  // assertion below.
  while (got < sizeof statuses) {
    const ssize_t n = ::read(results[0], reinterpret_cast<char*>(statuses.data()) + got, sizeof statuses - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(results[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, sizeof statuses);
  // Creation by path works for the other user, but each call that must read the file gives
  // errSecIO.
  EXPECT_EQ(statuses[0], errSecSuccess);
  EXPECT_EQ(statuses[1], errSecIO);
  EXPECT_EQ(statuses[2], errSecIO);
}

// The cache's clock in these tests: what the test sets.
timespec testTime{};
// Returns the time the test has set; the cache calls this in place of the real clock.
timespec testClock() { return testTime; }

// Stats the path, following links, into the identity the cache is keyed on; a failed stat throws.
FileIdentity identityOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("can't stat " + path.string());
  return FileIdentity::of(status);
}

// Waits until a change of the file would give it a later ctime than it has:
// the coarse clock that stamps files has passed its ctime.
void waitUntilAChangeShowsInTheCtime(const std::filesystem::path& path) {
  const timespec changed = identityOf(path).changed;
  const auto deadline = std::chrono::steady_clock::now() + orvane::testing::kWaitBound;
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Seconds are compared first, then nanoseconds within the same second; the clock must be
    // strictly later, since equal is not enough.
    if (now.tv_sec > changed.tv_sec || (now.tv_sec == changed.tv_sec && now.tv_nsec > changed.tv_nsec)) return;
    // Bounded by kWaitBound so that a stalled clock fails the test instead of hanging it.
    if (std::chrono::steady_clock::now() > deadline) throw orvane::testing::WaitTimeout("the clock stands still");
    std::this_thread::yield();
  }
}

// A service with a cache of its own on the test's clock, and a twin without
// trust anchors that shares the cache: the twin passes a signed file only
// when the cache answers for it.
class ValidationCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from real time so the test's clock can be compared with file ctimes.
    testTime = ValidationCache::systemTime();
    testTime.tv_sec += 3600;  // every file written by the test counts as settled
  }

  // Creates and strictly checks in one step, returning the creation status if creation fails.
  OSStatus strictCheck(const AppendedSignatureService& service, const std::filesystem::path& path) const {
    StaticCodeRef code;
    const OSStatus created = service.createWithPath(path, kSecCSDefaultFlags, code);
    return created != errSecSuccess ? created : service.checkValidity(code, kSecCSStrictValidate);
  }
  bool servedFromCache(const std::filesystem::path& path) const {
    return strictCheck(twin_, path) == errSecSuccess;
  }

  const std::shared_ptr<ValidationCache> cache_ = std::make_shared<ValidationCache>(&testClock);
  const AppendedSignatureService service_{ORVANE_TEST_DEV_CA, cache_};
  const AppendedSignatureService twin_{"/nonexistent/anchors.pem", cache_};
  ScratchDirectory scratch_;
};

TEST_F(ValidationCacheTest, ARememberedVerdictHoldsOnlyWhileTheOpenedFileIsUnchanged) {
  // Each change renames a fresh copy of a fixture over the file, so the path stays the same but
  // names a different file.
  const auto replaceBy = [this](const char* name) {
    return [this, name](const std::filesystem::path& file) {
      const auto replacement = scratch_.copy(fixture(name), "replacement");
      std::filesystem::rename(replacement, file);
    };
  };
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    bool servedFromCache;
    OSStatus strictlyValid;
    std::optional<std::string> team;
  };
  const Row rows[] = {
      {"unchanged", [](const std::filesystem::path&) {}, true, errSecSuccess, "ORVDEVTEAM"},
      {"replaced by another team's file", replaceBy("other-team"), false, errSecSuccess, "OTHERTEAM1"},
      {"replaced by a tampered file", replaceBy("tampered-code"), false, errSecCSSignatureFailed, std::nullopt},
      {"one code byte changed in place",
       [](const std::filesystem::path& file) {
         // Without the wait, an in-place write within the same clock tick could leave the ctime,
         // and with it the identity, unchanged.
         waitUntilAChangeShowsInTheCtime(file);
         std::vector<std::uint8_t> bytes = testing::readFile(file);
         // Flips one bit of the byte at offset 64.
         bytes[64] ^= 0x01;
         std::FILE* stream = std::fopen(file.c_str(), "r+b");
         ASSERT_NE(stream, nullptr);
         EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
         std::fclose(stream);
       },
       false, errSecCSSignatureFailed, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto file = scratch_.copy(fixture("team"), row.name);
    // The real service's first strict check puts the file in the cache.
    ASSERT_EQ(strictCheck(service_, file), errSecSuccess);
    ASSERT_TRUE(cache_->contains(identityOf(file)));
    row.change(file);

    // The twin can pass only for an identity the cache still holds.
    EXPECT_EQ(servedFromCache(file), row.servedFromCache);
    const Outcome outcome = evaluate(service_, file);
    EXPECT_EQ(outcome.strictlyValid, row.strictlyValid);
    // A failed check leaves no entry, and a replacement that passes is cached again under its own
    // identity.
    EXPECT_EQ(cache_->contains(identityOf(file)), row.strictlyValid == errSecSuccess);
    if (row.strictlyValid != errSecSuccess) continue;
    // The information that a remembered check gives is what reading the file gives.
    ASSERT_EQ(outcome.copied, errSecSuccess);
    // A service with an empty cache of its own has to read the file, which gives the reference
    // information.
    const Outcome uncached = evaluate(AppendedSignatureService(ORVANE_TEST_DEV_CA,
                                                               std::make_shared<ValidationCache>()),
                                      file);
    EXPECT_EQ(outcome.information, uncached.information);
    EXPECT_EQ(textValue(outcome.information, kSecCodeInfoTeamIdentifier), row.team);
    StaticCodeRef code;
    SigningInformation withoutTeam;
    // A code object whose strict check came from the cache still leaves out the team when default
    // flags are used.
    ASSERT_EQ(service_.createWithPath(file, kSecCSDefaultFlags, code), errSecSuccess);
    ASSERT_EQ(service_.copySigningInformation(code, kSecCSDefaultFlags, withoutTeam), errSecSuccess);
    EXPECT_EQ(withoutTeam.count(kSecCodeInfoTeamIdentifier), 0u);
    EXPECT_EQ(textValue(withoutTeam, kSecCodeInfoIdentifier), textValue(outcome.information, kSecCodeInfoIdentifier));
  }
}

TEST_F(ValidationCacheTest, RemembersNeitherFreshFilesNorFailedChecks) {
  const auto fresh = scratch_.copy(fixture("team"), "fresh");
  const timespec changed = identityOf(fresh).changed;
  // Sets the clock exactly kSettleTime after the file's ctime: the check passes but is not
  // remembered, so a file must be older than that.
  testTime = changed;
  testTime.tv_sec += ValidationCache::kSettleTime.count();
  EXPECT_EQ(strictCheck(service_, fresh), errSecSuccess);
  EXPECT_EQ(cache_->size(), 0u);
  // Two seconds later the same file counts as settled, and its verdict is kept.
  testTime.tv_sec += 2;
  EXPECT_EQ(strictCheck(service_, fresh), errSecSuccess);
  EXPECT_TRUE(cache_->contains(identityOf(fresh)));

  for (const auto& [name, status] : {std::pair{"tampered-code", errSecCSSignatureFailed},
                                     std::pair{"untrusted", errSecCSSignatureUntrusted},
                                     std::pair{"unsigned", errSecCSUnsigned}}) {
    SCOPED_TRACE(name);
    const auto file = scratch_.copy(fixture(name), name);
    EXPECT_EQ(strictCheck(service_, file), status);
    EXPECT_FALSE(cache_->contains(identityOf(file)));
  }

  // A file that passes only the default check is remembered for that check alone.
  const auto reserved = scratch_.copy(fixture("reserved-set"), "reserved-set");
  const Outcome outcome = evaluate(service_, reserved);
  EXPECT_EQ(outcome.valid, errSecSuccess);
  EXPECT_EQ(outcome.strictlyValid, errSecCSBadMainExecutable);
  EXPECT_EQ(strictCheck(service_, reserved), errSecCSBadMainExecutable);
  EXPECT_FALSE(servedFromCache(reserved));
}

TEST_F(ValidationCacheTest, KeepsTheMostRecentlyUsedFilesUpToItsBound) {
  std::vector<std::filesystem::path> files;
  for (std::size_t index = 0; index <= ValidationCache::kCapacity; ++index) {
    // kCapacity + 1 ad hoc copies, each a separate file with its own identity.
    files.push_back(scratch_.copy(fixture("adhoc"), "adhoc-" + std::to_string(index)));
  }
  // Fills the cache exactly to capacity with every file except the last.
  for (std::size_t index = 0; index < ValidationCache::kCapacity; ++index) {
    ASSERT_EQ(strictCheck(service_, files[index]), errSecSuccess);
  }
  EXPECT_EQ(cache_->size(), ValidationCache::kCapacity);
  // The oldest is used again, so the next-oldest goes when one more comes.
  ASSERT_EQ(strictCheck(service_, files[0]), errSecSuccess);
  ASSERT_EQ(strictCheck(service_, files.back()), errSecSuccess);
  EXPECT_EQ(cache_->size(), ValidationCache::kCapacity);
  EXPECT_TRUE(cache_->contains(identityOf(files[0])));
  // Least recently used goes first: after file 0 was used again, file 1 was the oldest and is the
  // one dropped.
  EXPECT_FALSE(cache_->contains(identityOf(files[1])));
  EXPECT_TRUE(cache_->contains(identityOf(files.back())));
}

TEST_F(ValidationCacheTest, ChecksOnSeveralThreadsShareTheCache) {
  const std::pair<std::filesystem::path, OSStatus> expected[] = {
      {scratch_.copy(fixture("team"), "team"), errSecSuccess},
      {scratch_.copy(fixture("other-team"), "other-team"), errSecSuccess},
      {scratch_.copy(fixture("tampered-code"), "tampered-code"), errSecCSSignatureFailed},
  };
  std::vector<std::future<void>> checks;
  for (int thread = 0; thread < 4; ++thread) {
    checks.push_back(std::async(std::launch::async, [&] {
      for (int round = 0; round < 8; ++round) {
        for (const auto& [file, status] : expected) {
          SCOPED_TRACE(file);
          const Outcome outcome = evaluate(service_, file);
          EXPECT_EQ(outcome.strictlyValid, status);
          if (status == errSecSuccess) {
            // Team information is present on every success, whether the verdict came from the
            // cache or from a full check.
            EXPECT_TRUE(textValue(outcome.information, kSecCodeInfoTeamIdentifier));
          }
        }
      }
    }));
  }
  for (auto& check : checks) check.get();
  // 96 checks in all (4 threads × 8 rounds × 3 files), and still only the two passing files are
  // cached; the tampered one never is.
  EXPECT_EQ(cache_->size(), 2u);
}

TEST(SignatureLayoutTest, RefusesTrailerLengthsThatDontFitWithoutOverflowing) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    std::uint64_t fileSize, directoryLength, cmsLength;
    OSStatus status;
    std::uint64_t codeLength;
  };
  // The first row shows a 32-byte trailer: 1000 − 100 − 200 − 32 = 668 bytes of code. 332 is the
  // smallest size that leaves no code, and 331 is one byte short. A zero-length directory, lengths
  // over their limits and the two rows with lengths near the 64-bit maximum are all refused.
  const Row rows[] = {
      {1000, 100, 200, errSecSuccess, 668},
      {332, 100, 200, errSecSuccess, 0},
      {331, 100, 200, errSecCSBadObjectFormat, 0},
      {1000, 0, 200, errSecCSBadObjectFormat, 0},
      {1 << 30, SignatureTrailer::kMaxDirectoryLength + 1, 0, errSecCSBadObjectFormat, 0},
      {1 << 30, 100, SignatureTrailer::kMaxCmsLength + 1, errSecCSBadObjectFormat, 0},
      {max, max, max, errSecCSBadObjectFormat, 0},
      {max, 1, max - 40, errSecCSBadObjectFormat, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.fileSize << " " << row.directoryLength << " " << row.cmsLength);
    SignatureTrailer trailer;
    trailer.directoryLength = row.directoryLength;
    trailer.cmsLength = row.cmsLength;
    SignatureLayout layout;
    ASSERT_EQ(SignatureLayout::locate(row.fileSize, trailer, layout), row.status);
    if (row.status == errSecSuccess) {
      EXPECT_EQ(layout.codeLength, row.codeLength);
      // On success the CMS ends exactly where the trailer starts, and the trailer ends the file.
      EXPECT_EQ(layout.cmsOffset + layout.cmsLength + SignatureTrailer::kSize, row.fileSize);
    }
  }
}

}  // namespace
}  // namespace orvane::codesign
