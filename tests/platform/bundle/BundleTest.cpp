/*
 * Checks the bundle layer in two ways. runProbe spawns a probe executable and parses the key=value
 * lines it prints; the probe is run either where the build left it or from a copy placed in a
 * bundle-shaped layout under a temporary root. Other tests call Bundle::open directly on
 * directories written under that root. Each test gets its own canonical root_ from SetUp, which
 * TearDown removes again. The two probe builds and the embedded plist file are named by
 * build-defined macros.
 */
#include "platform/bundle/Bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "platform/support/Hex.h"

// The test's own environment, passed unchanged to every spawned probe.
extern char** environ;

namespace orvane::bundle {
namespace {

namespace fs = std::filesystem;

// Wraps a body in the smallest XML plist header and closing tag these tests need; no DOCTYPE line
// is added.
std::string xmlPlist(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)") + std::string(body) +
         "</plist>\n";
}

// An Info.plist with the given identifier and a fixed short version of 9.9, which the layout case
// expects back as its version.
std::string identifierPlist(std::string_view identifier) {
  return xmlPlist("<dict><key>CFBundleIdentifier</key><string>" + std::string(identifier) +
                  "</string><key>CFBundleShortVersionString</key><string>9.9</string></dict>");
}

// Runs an executable with no arguments and returns its "key=value" lines.
std::map<std::string, std::string> runProbe(const fs::path& executable) {
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the probe except the write end duplicated onto its
  // stdout. The parent closes its own write end after spawning so that read reports end of file
  // once the probe exits.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  // Even when spawning fails, the file actions are destroyed and both pipe ends are closed before
  // the exception, so nothing leaks into the next case.
  int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  // Reads until end of file, retries on EINTR and stops on any other error; when spawning failed
  // the loop body never runs.
  for (ssize_t count; spawned == 0 && (count = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipeFds[0]);
  if (spawned != 0) throw std::runtime_error("spawn failed for " + executable.string());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A probe that is killed by a signal or exits non-zero fails the case through an exception
  // instead of yielding partial fields.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("probe failed");

  std::map<std::string, std::string> fields;
  std::istringstream lines(output);
  // Lines without '=' are skipped. The key is everything before the first '=', so a value may
  // itself contain '='; a repeated key keeps its last value.
  for (std::string line; std::getline(lines, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    std::string pattern = (fs::temp_directory_path() / "orvane-bundle-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Canonical, so that it compares with what /proc/self/exe reports.
    root_ = fs::canonical(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates any missing parent directories under root_ first, then writes the contents byte for
  // byte in binary mode.
  void write(const fs::path& relative, std::string_view contents) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << contents;
  }

  fs::path root_;
};

TEST_F(BundleTest, MainBundleFollowsTheLayoutOfTheRunningExecutable) {
  // Two builds of the probe, one with an embedded plist and one without, as the embedded test
  // below checks.
  const fs::path probe = ORVANE_BUNDLE_PROBE;
  const fs::path bareProbe = ORVANE_BUNDLE_PROBE_BARE;
  struct Case {
    const char* name;
    fs::path source;                  // which probe runs
    fs::path placement;               // where it is copied, relative to root_ (empty: run in place)
    std::optional<std::string> plist;  // written to B/Contents/Info.plist of the layout, when set
    std::string bundle;               // expected bundle path, relative to root_ (absolute when run in place)
    std::string identifier;
    std::string version;
    std::string error;
  };
  const std::string missing = describe(InfoDictionaryError::missing);
  // Cases with a placement copy their probe there; cases without one run it in place, and their
  // expected bundle is the absolute build directory. When a plist is given, it goes into the
  // Contents directory of the layout.
  const std::vector<Case> cases = {
      {"bare executable with an embedded plist", probe, {}, {}, probe.parent_path().string(),
       "com.example.embedded-probe", "4.5.6", "(none)"},
      {"bare copy in a MacOS directory outside Contents", probe, "Other/MacOS/probe", {}, "Other/MacOS",
       "com.example.embedded-probe", "4.5.6", "(none)"},
      {"inside B/Contents/MacOS the bundle's own plist wins", probe, "B.app/Contents/MacOS/probe",
       identifierPlist("com.example.layout"), "B.app", "com.example.layout", "9.9", "(none)"},
      {"bundle layout without Info.plist", probe, "C.app/Contents/MacOS/probe", {}, "C.app", "(none)", "(none)",
       missing},
      {"bundle layout with a garbage Info.plist", probe, "D.app/Contents/MacOS/probe", std::string("\x01garbage"),
       "D.app", "(none)", "(none)", describe(InfoDictionaryError::malformed)},
      {"identifier that is not a string", probe, "E.app/Contents/MacOS/probe",
       xmlPlist("<dict><key>CFBundleIdentifier</key><true/></dict>"), "E.app", "(none)", "(none)", "(none)"},
      {"bare executable without an embedded plist", bareProbe, {}, {}, bareProbe.parent_path().string(), "(none)",
       "(none)", missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path executable = c.source;
    if (!c.placement.empty()) {
      executable = root_ / c.placement;
      fs::create_directories(executable.parent_path());
      fs::copy_file(c.source, executable);
      // The placement's grandparent: for B.app/Contents/MacOS/probe that is B.app/Contents, so the
      // plist lands at B.app/Contents/Info.plist.
      if (c.plist) write(fs::path(c.placement).parent_path().parent_path() / "Info.plist", *c.plist);
    }
    const auto fields = runProbe(executable);
    EXPECT_EQ(fields.at("path"), (root_ / c.bundle).string());  // an absolute c.bundle replaces root_
    // Compared in canonical form, so symlinks in the build path or in root_ cannot cause a
    // mismatch with what the probe reports.
    EXPECT_EQ(fields.at("executable"), fs::canonical(executable).string());
    EXPECT_EQ(fields.at("identifier"), c.identifier);
    EXPECT_EQ(fields.at("version"), c.version);
    EXPECT_EQ(fields.at("error"), c.error);
  }
}

TEST_F(BundleTest, EmbeddedBytesAreExactlyTheFilesBytes) {
  std::ifstream file(ORVANE_BUNDLE_PROBE_PLIST, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  // An unreadable or empty file gives no bytes, and the test stops here instead of comparing
  // against an empty hex string.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(runProbe(ORVANE_BUNDLE_PROBE).at("embedded"), support::lowerHex(bytes));
  EXPECT_EQ(runProbe(ORVANE_BUNDLE_PROBE_BARE).at("embedded"), "(none)");
}

TEST_F(BundleTest, OpenReadsContentsInfoPlistOfADirectory) {
  // Good.app names an executable that resolves inside Contents/MacOS. Escape.app names one that
  // climbs out with parent steps, which must be refused while its identifier is still read.
  write("Good.app/Contents/Info.plist",
        xmlPlist("<dict><key>CFBundleIdentifier</key><string>com.example.good</string>"
                 "<key>CFBundleExecutable</key><string>Good</string></dict>"));
  write("Escape.app/Contents/Info.plist",
        xmlPlist("<dict><key>CFBundleIdentifier</key><string>com.example.escape</string>"
                 "<key>CFBundleExecutable</key><string>../../../bin/sh</string></dict>"));
  // Empty.app is a directory with no Contents at all; File.app is a regular file in the place of a
  // bundle.
  fs::create_directories(root_ / "Empty.app");
  write("File.app", "not a directory");

  const auto good = Bundle::open(root_ / "Good.app");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->path(), root_ / "Good.app");
  EXPECT_EQ(good->bundleIdentifier(), "com.example.good");
  EXPECT_EQ(good->executablePath(), root_ / "Good.app/Contents/MacOS/Good");
  EXPECT_EQ(good->infoDictionaryError(), std::nullopt);

  const auto escape = Bundle::open(root_ / "Escape.app");
  ASSERT_TRUE(escape);
  EXPECT_EQ(escape->bundleIdentifier(), "com.example.escape");
  EXPECT_EQ(escape->executablePath(), std::nullopt) << "an executable name may not leave Contents/MacOS";

  const auto empty = Bundle::open(root_ / "Empty.app");
  ASSERT_TRUE(empty) << "a directory without Info.plist is still a bundle, without an identifier";
  EXPECT_EQ(empty->bundleIdentifier(), std::nullopt);
  EXPECT_EQ(empty->infoDictionaryError(), InfoDictionaryError::missing);

  // open gives nothing for a regular file, a path that doesn't exist and the empty path, yet it
  // accepts the empty directory above.
  EXPECT_FALSE(Bundle::open(root_ / "File.app"));
  EXPECT_FALSE(Bundle::open(root_ / "Nothing.app"));
  EXPECT_FALSE(Bundle::open(""));
}

}  // namespace
}  // namespace orvane::bundle
