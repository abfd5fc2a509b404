/*
 * Tests SHA-256 over bytes in memory, over whole files and over ranges of an open file, plus the
 * random-byte filler. A single known-answer table drives both the in-memory and the file tests.
 * The file fixture gives each test a fresh temporary directory and removes it afterwards. The
 * error tests check that missing paths, directories, FIFOs, files truncated during hashing and
 * files without read permission all throw CryptoException with fileUnreadable, instead of hanging,
 * crashing or hashing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/RandomBytes.h"
#include "platform/crypto/Sha256.h"
#include "platform/support/Hex.h"

namespace orvane::crypto {
namespace {

namespace fs = std::filesystem;

// Copies each character as one byte, so a string's bytes hash the same way as the file written
// from it.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// FIPS 180-2 examples, plus one that spans many reads of a file.
struct KnownAnswer {
  const char* name;
  std::string input;
  const char* digest;
};
const std::vector<KnownAnswer>& knownAnswers() {
  // The table is a function-local static built on first use, so the million-byte and 8 MiB + 1
  // inputs are made once and shared by both known-answer tests.
  static const std::vector<KnownAnswer> answers = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"8 MiB + 1 of a", std::string(8 * 1024 * 1024 + 1, 'a'),
       "c92697f4cc3b569dff3d484285d22487e523d4b439ae7c9a6747dc258e35b275"},
  };
  return answers;
}

class Sha256FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-sha256-XXXXXX").string();
    // ASSERT in SetUp stops the test if mkdtemp fails; pattern is rewritten in place into the
    // directory's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  // TearDown also runs after a failed test, so each temporary directory goes away.
  void TearDown() override { fs::remove_all(directory_); }

  fs::path write(const std::string& name, const std::string& contents) {
    fs::path path = directory_ / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  // Returns the error the hash threw. If the hash succeeds, the failure is recorded and the
  // fallback value only gives the function something to return.
  static CryptoError errorHashing(const fs::path& path) {
    try {
      sha256OfFile(path);
    } catch (const CryptoException& exception) {
      return exception.error();
    }
    ADD_FAILURE() << "hashed " << path;
    return CryptoError::libraryFailure;
  }

  fs::path directory_;
};

TEST(Sha256Test, KnownAnswersOfBytes) {
  for (const KnownAnswer& answer : knownAnswers()) {
    SCOPED_TRACE(answer.name);
    EXPECT_EQ(support::lowerHex(sha256(bytesOf(answer.input))), answer.digest);
  }
}

TEST_F(Sha256FileTest, KnownAnswersOfFilesIncludingEmptyAndMultiChunkFiles) {
  int index = 0;
  for (const KnownAnswer& answer : knownAnswers()) {
    SCOPED_TRACE(answer.name);
    // Each entry gets its own file, file0 to file4.
    const fs::path path = write("file" + std::to_string(index++), answer.input);
    EXPECT_EQ(support::lowerHex(sha256OfFile(path)), answer.digest);
  }
}

TEST_F(Sha256FileTest, WhatCannotBeReadAsARegularFileIsAnErrorNotAHang) {
  const fs::path fifo = directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it for reading must not wait for a writer
  fs::create_directory(directory_ / "directory");
  // Covers a path that doesn't exist, a directory and the FIFO; each must give fileUnreadable.
  for (const fs::path& path : {directory_ / "missing", directory_ / "directory", fifo}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(errorHashing(path), CryptoError::fileUnreadable);
  }
}

// An updater rewriting a file in place can shrink it between the size seen
// on opening and the reads: the hash must then fail, never read past the end.
TEST_F(Sha256FileTest, AFileThatShrinksWhileItIsHashedIsAnErrorNotACrash) {
  // A 24 MiB + 7 byte file with the pattern i*31 % 251 (i = 9 gives 28), so prefixes of different
  // lengths hash differently.
  std::string contents(24 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 31 % 251);
  const fs::path path = write("shrinking", contents);
  // One descriptor is opened before any shrinking, so every later hash reads the same open file
  // while truncate changes its size underneath.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::uint64_t opened = contents.size();
  const std::vector<std::uint8_t> bytes = bytesOf(contents);
  // Checks that a range hash honours its offset and length, here bytes 3..4098.
  EXPECT_EQ(sha256OfFileRange(fd, 3, 4096), sha256(std::span(bytes).subspan(3, 4096)));

  // The file shrinks to one byte short, then just past 8 MiB, then 4096 bytes, then empty. Each
  // round still asks for the original length.
  for (const std::uint64_t shrunk : {opened - 1, std::uint64_t{8 * 1024 * 1024 + 12345}, std::uint64_t{4096},
                                     std::uint64_t{0}}) {
    SCOPED_TRACE(shrunk);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(shrunk)), 0);
    try {
      sha256OfFileRange(fd, 0, opened);
      ADD_FAILURE() << "hashed past the end of the file";
    } catch (const CryptoException& exception) {
      EXPECT_EQ(exception.error(), CryptoError::fileUnreadable);
    }
    // What is still there hashes as before.
    EXPECT_EQ(sha256OfFileRange(fd, 0, shrunk), sha256(std::span(bytes).first(static_cast<std::size_t>(shrunk))));
  }
  ::close(fd);
}

TEST_F(Sha256FileTest, AFileWithoutReadPermissionIsUnreadable) {
  const fs::path secret = write("secret", "abc");
  // Group and others keep search permission on the directory, so an unprivileged child can reach
  // the file; the file itself grants nothing.
  fs::permissions(directory_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(secret, fs::perms::none);
  // Root reads everything; the check runs as an unprivileged user then.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As root, the child first switches to gid and uid 65534, exiting with 2 if that fails. Exit 0
    // means fileUnreadable, 3 another error, 4 a hash that succeeded.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    try {
      sha256OfFile(secret);
    } catch (const CryptoException& exception) {
      ::_exit(exception.error() == CryptoError::fileUnreadable ? 0 : 3);
    }
    ::_exit(4);
  }
  int status = 0;
  // The parent asserts a normal exit with status 0, which covers all the child's outcomes above.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RandomBytesTest, FillsEveryByteAndDiffersBetweenCalls) {
  // Both buffers start at zero, so any byte the filler skipped stays zero.
  std::vector<std::uint8_t> first(4096, 0), second(4096, 0);
  fillRandom(first);
  fillRandom(second);
  // Two 4096-byte random fills coming out equal is vanishingly unlikely, so equality points at a
  // fixed or repeated output.
  EXPECT_NE(first, second);
  // Every byte written: with 4096 random bytes, a run of 64 zeros means a gap.
  EXPECT_EQ(std::search_n(first.begin(), first.end(), 64, 0), first.end());
  fillRandom(std::span<std::uint8_t>());  // nothing to fill is fine
}

}  // namespace
}  // namespace orvane::crypto
