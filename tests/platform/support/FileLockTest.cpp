/*
 * Tests FileLock against a second process. Each test makes a lock file in a fresh scratch
 * directory and starts the probe program through ChildProcess to hold it. It then drives a lock in
 * this process through outcomeOf, which turns lock()'s result or error text into one string. The
 * cases check three things. A waiter takes over when the holder unlocks, ends, is killed, or is
 * stopped and then killed. A bound ends a wait holding nothing. The file is made with mode 0600
 * and kept, while unusable paths fail with their errno and stay unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/support/FileLock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Privileges.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/WaitBound.h"

namespace orvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::ChildOptions;
using orvane::testing::ChildProcess;
using orvane::testing::kWaitBound;

// What lock() threw: the error's what(), or "locked".
std::string outcomeOf(FileLock& lock) {
  // Success and failure become one string so that table rows compare with a single EXPECT_EQ,
  // against texts such as "timedOut" or "unusable(20)".
  try {
    lock.lock();
    return "locked";
  } catch (const FileLockError& error) {
    return error.what();
  }
}

// A lock file in a scratch directory, and another process that holds it.
struct LockFixture {
  testing::ScratchDirectory directory{"orvane-file-lock"};
  fs::path path = directory.path() / "test.lock";

  std::unique_ptr<ChildProcess> startHolder() {
    auto holder = std::make_unique<ChildProcess>(ChildOptions{.arguments = {ORVANE_TEST_PROBE, path.string()}});
    // Waits for the probe's "locked" line, so the caller's attempts begin only once the other
    // process holds the file.
    EXPECT_EQ(holder->readLine(), "locked");
    return holder;
  }
};

TEST(FileLockTest, AWaiterGetsTheLockWhenTheHolderLetsGoOrDies) {
  const struct {
    const char* name;
    std::function<void(ChildProcess&)> release;
  } cases[] = {
      {"unlocks", [](ChildProcess& holder) { EXPECT_EQ(holder.command("unlock"), "unlocked"); }},
      {"ends", [](ChildProcess& holder) { holder.closeInput(), holder.waitExit(); }},
      {"is killed", [](ChildProcess& holder) { holder.kill(SIGKILL); }},
      {"is stopped, then killed",
       [](ChildProcess& holder) {
         ::kill(holder.pid(), SIGSTOP);
         // Stopping first means the lock is let go by the death of a process that is not running.
         holder.kill(SIGKILL);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockFixture fixture;
    const auto holder = fixture.startHolder();
    // Bounded by the shared wait bound, so a release that never frees the lock fails the case
    // instead of hanging it.
    FileLock lock(fixture.path, std::chrono::duration_cast<std::chrono::milliseconds>(kWaitBound));
    // lock() blocks, so it runs on another thread while release acts on the holder.
    auto waiter = std::async(std::launch::async, [&] { return outcomeOf(lock); });
    c.release(*holder);
    EXPECT_EQ(testing::settled(std::move(waiter)), "locked");
    // Held now: another process waits for it in turn.
    ChildProcess next(ChildOptions{.arguments = {ORVANE_TEST_PROBE, fixture.path.string()}});
    // Unlocking here must let the probe started just above take the lock and print "locked".
    lock.unlock();
    EXPECT_EQ(next.readLine(), "locked");
  }
}

TEST(FileLockTest, AWaiterGivesUpAtItsBoundAndHoldsNothing) {
  LockFixture fixture;
  const auto holder = fixture.startHolder();
  FileLock waiter(fixture.path, 200ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcomeOf(waiter), "timedOut");
  // The failed wait lasted at least its 200 ms bound.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

  // Two locks of one process exclude each other as processes do.
  EXPECT_EQ(holder->command("unlock"), "unlocked");
  FileLock first(fixture.path, 200ms);
  FileLock second(fixture.path, 200ms);
  EXPECT_EQ(outcomeOf(first), "locked");
  // The second lock times out while the first holds, even though both are in this process.
  EXPECT_EQ(outcomeOf(second), "timedOut");
  first.unlock();
  EXPECT_EQ(outcomeOf(second), "locked");
  second.unlock();
  second.unlock();  // not held: nothing
  // The lock that timed out earlier can still lock once the file is free.
  EXPECT_EQ(outcomeOf(waiter), "locked");
}

TEST(FileLockTest, TheFileIsMadePrivateAndKept) {
  LockFixture fixture;
  // A zero umask makes the mode checked below the one FileLock chose, with nothing masked away.
  const mode_t previous = ::umask(0);
  FileLock lock(fixture.path, 200ms);
  EXPECT_EQ(outcomeOf(lock), "locked");
  ::umask(previous);
  struct stat status {};
  // lstat, so a link at the path would be seen rather than followed.
  ASSERT_EQ(::lstat(fixture.path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  lock.unlock();
  EXPECT_TRUE(fs::is_regular_file(fixture.path));
}

TEST(FileLockTest, APathThatIsNoRegularFileOfThisUserIsRefusedAndLeftAsItWas) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& path, const fs::path& directory)> arrange;
    int error;
  };
  std::vector<Row> rows = {
      {"a symbolic link to a file",
       [](const fs::path& path, const fs::path& directory) {
         // The target holds the 4 bytes "kept"; the size check at the end shows it was not
         // truncated or written.
         std::ofstream(directory / "target") << "kept";
         fs::create_symlink(directory / "target", path);
       },
       ELOOP},
      {"a dangling symbolic link",
       [](const fs::path& path, const fs::path& directory) { fs::create_symlink(directory / "missing", path); }, ELOOP},
      {"a directory", [](const fs::path& path, const fs::path&) { fs::create_directory(path); }, EISDIR},
      {"a named pipe", [](const fs::path& path, const fs::path&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       EINVAL},
      {"in a missing directory", [](const fs::path&, const fs::path&) {}, ENOENT},
  };
  // Only root can chown a file to another user, so this row exists only then.
  if (::geteuid() == 0) {
    rows.push_back({"another user's file",
                    [](const fs::path& path, const fs::path&) {
                      std::ofstream(path) << "kept";
                      ASSERT_EQ(::chown(path.c_str(), testing::kUnprivilegedUser, testing::kUnprivilegedUser), 0);
                    },
                    EPERM});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::ScratchDirectory directory("orvane-file-lock");
    const fs::path path =
        directory.path() / (std::string(row.name) == "in a missing directory" ? "missing/test.lock" : "test.lock");
    row.arrange(path, directory.path());
    struct stat before {};
    // Records whether something was there and its mode, so the refused attempt can be shown to
    // create, remove or change nothing.
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    FileLock lock(path, 200ms);
    EXPECT_EQ(outcomeOf(lock), "unusable(" + std::to_string(row.error) + ")");
    struct stat after {};
    EXPECT_EQ(::lstat(path.c_str(), &after) == 0, existed);
    if (existed) {
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
    EXPECT_FALSE(fs::exists(directory.path() / "missing"));
    if (fs::exists(directory.path() / "target")) {
      EXPECT_EQ(fs::file_size(directory.path() / "target"), 4u);
    }
  }
}

}  // namespace
}  // namespace orvane::support
