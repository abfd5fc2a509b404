/*
 * Runs the process lookups against real processes: the test's own process, /bin/cat children
 * spawned from pipes or from copies in scratch directories, and a forked child.
 * processExecutablePath must fill a caller's buffer with the exact path or fail with -1, and never
 * truncate. It must answer with the started path even after that file is renamed over or removed.
 * RunningExecutable, in contrast, must hold the file actually running, whatever now lies at its
 * path. The helpers pathOf and exitStatusOf read a path by its returned length and reap children.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/ProcessInfo.h"
#include "platform/process/ProcessPath.h"
#include "platform/process/RunningExecutable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

// posix_spawn below passes this so the child gets the test's own environment.
extern char** environ;

namespace orvane::process {
namespace {

namespace fs = std::filesystem;

// Any failure, -1 or 0, yields an empty string; the text is cut by the returned length, since no
// terminating zero is written.
std::string pathOf(pid_t pid, std::size_t capacity = 4096) {
  std::vector<char> buffer(capacity);
  int length = processExecutablePath(pid, buffer);
  return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

// Retries waitpid when a signal interrupts it; a child that did not exit normally, for example one
// killed by a signal, gives -1.
int exitStatusOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessPathTest, OwnPathIsExactlyProcSelfExeWithNothingAfterIt) {
  const std::string expected = fs::read_symlink("/proc/self/exe");
  // Pre-filled with 'x' so that any byte written past the returned length would show at
  // buffer[length].
  std::vector<char> buffer(4096, 'x');
  int length = processExecutablePath(::getpid(), buffer);
  ASSERT_EQ(length, static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(length)), expected);
  EXPECT_EQ(buffer[static_cast<std::size_t>(length)], 'x') << "no terminating zero is written";
}

TEST(ProcessPathTest, APathLongerThanTheBufferFailsInsteadOfBeingTruncated) {
  const std::size_t size = fs::read_symlink("/proc/self/exe").string().size();
  struct Case {
    std::size_t capacity;
    int expected;
  };
  // With a path of, say, 20 bytes, capacities 21 and 20 both return 20, while 19, 1 and 0 return
  // -1 rather than a cut path.
  const Case cases[] = {
      {size + 1, static_cast<int>(size)},
      {size, static_cast<int>(size)},  // fits exactly: no terminating zero is needed
      {size - 1, -1},
      {1, -1},
      {0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<char> buffer(c.capacity);
    EXPECT_EQ(processExecutablePath(::getpid(), buffer), c.expected);
  }
  // Repeated alone so that errno is read straight after the failing call, with no test machinery
  // run in between.
  std::vector<char> small(size - 1);
  ASSERT_EQ(processExecutablePath(::getpid(), small), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(ProcessPathTest, ProcessesThatDoNotExistFail) {
  // None of these values names a process the lookup can find.
  for (pid_t pid : {0, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(pid);
    std::vector<char> buffer(64);
    EXPECT_EQ(processExecutablePath(pid, buffer), -1);
  }
}

TEST(ProcessPathTest, AChildIsSeenWhileItRunsAndNotOnceItHasEnded) {
  int input[2];
  // O_CLOEXEC keeps the write end out of cat. If cat held it open, its input would never end and
  // the child could not be reaped.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  char cat[] = "/bin/cat";
  char* argv[] = {cat, nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, cat, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);

  // cat runs until its input ends; /bin may be a link to /usr/bin.
  EXPECT_EQ(pathOf(child), fs::canonical("/bin/cat").string());

  ::close(input[1]);
  // Closing the write end ended cat's input; once it is reaped, its pid no longer names a process.
  EXPECT_EQ(exitStatusOf(child), 0);
  std::vector<char> buffer(4096);
  EXPECT_EQ(processExecutablePath(child, buffer), -1);
}

// An upgrade renames a new file over a running executable; the kernel then
// marks the link " (deleted)", but the answer is the path itself (whatever
// is found there, if anything, is the caller's to judge). A file whose name
// really ends in " (deleted)" keeps its name.
TEST(ProcessPathTest, AnExecutableReplacedOrRemovedWhileItRunsIsAnsweredWithItsPath) {
  enum class Change { none, renamedOver, removed };
  const struct {
    const char* name;
    const char* file;
    Change change;
    bool besideMarkedName = false;  // another file is named "<file> (deleted)"
  } cases[] = {
      {"replaced by rename", "tool", Change::renamedOver},
      {"removed", "tool", Change::removed},
      {"replaced, beside a file with the marked name", "tool", Change::renamedOver, true},
      {"named like a deleted file", "tool (deleted)", Change::none},
      {"named like a deleted file, replaced", "tool (deleted)", Change::renamedOver},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDirectory scratch;
    const fs::path program = scratch.copy(fs::canonical("/bin/cat"), c.file);
    // A real file carrying the kernel's marked name sits beside the program, so the answer must
    // still be the program's own path.
    if (c.besideMarkedName) scratch.copy(fs::canonical("/bin/cat"), std::string(c.file) + " (deleted)");
    testing::ChildProcess child({.arguments = {program.string()}});
    // The echoed reply shows the child is already running the copy before the file is changed
    // under it.
    ASSERT_EQ(child.command("running"), "running");  // it runs the copy by now
    if (c.change == Change::renamedOver) {
      // The rename replaces the name in one step; the running process keeps the old file.
      fs::rename(scratch.copy(fs::canonical("/bin/cat"), "upgrade"), program);
    } else if (c.change == Change::removed) {
      fs::remove(program);
    }
    // Expected in every case is the started path, even when it is removed, replaced or itself ends
    // in " (deleted)".
    EXPECT_EQ(pathOf(child.pid()), program.string());
  }
}

// The running file is the file the process was started from, held open: it
// is the file at the process's path only while nobody has replaced it, and it
// still reads as the program that runs after it was replaced or removed.
TEST(RunningExecutableTest, IsTheFileTheProcessRunsNotWhateverLiesAtItsPathNow) {
  enum class Change { none, renamedOver, removed };
  const struct {
    const char* name;
    Change change;
    bool fileAtPath;
  } cases[] = {
      {"unchanged", Change::none, true},
      {"replaced by rename", Change::renamedOver, false},
      {"removed", Change::removed, false},
  };
  const fs::path cat = fs::canonical("/bin/cat");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDirectory scratch;
    const fs::path program = scratch.copy(cat, "tool");
    testing::ChildProcess child({.arguments = {program.string()}});
    ASSERT_EQ(child.command("running"), "running");
    if (c.change == Change::renamedOver) {
      fs::rename(scratch.copy(fs::canonical("/bin/true"), "upgrade"), program);
    } else if (c.change == Change::removed) {
      fs::remove(program);
    }
    // Opened only after the change, so it must reach the running file through the process rather
    // than through the path.
    const auto running = RunningExecutable::open(child.pid());
    ASSERT_TRUE(running.has_value()) << std::strerror(errno);
    EXPECT_EQ(running->isFileAt(program), c.fileAtPath);
    EXPECT_FALSE(running->isFileAt(cat)) << "a copy is another file";
    EXPECT_FALSE(running->isFileAt(scratch.path())) << "so is its directory";
    struct stat status {};
    ASSERT_EQ(::fstat(running->descriptor(), &status), 0);
    // The upgrade is a copy of /bin/true, yet the held file still has cat's size.
    EXPECT_EQ(static_cast<std::uintmax_t>(status.st_size), fs::file_size(cat)) << "it reads as the program";
  }
  const auto own = RunningExecutable::open(::getpid());
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->isFileAt(fs::read_symlink("/proc/self/exe")));
}

// The child is reaped by waitExit inside the block, so its pid names an ended process by the time
// it is tested.
TEST(RunningExecutableTest, ProcessesThatDoNotExistOrHaveEndedHaveNone) {
  pid_t ended = 0;
  {
    testing::ChildProcess child({.arguments = {"/bin/true"}});
    ASSERT_TRUE(child.waitExit().has_value());
    ended = child.pid();
  }
  for (pid_t pid : {0, -1, INT_MIN, INT_MAX, ended}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(RunningExecutable::open(pid).has_value());
  }
}

TEST(SystemProcessInfoTest, AChildFindsItsParentAndTheParentsExecutable) {
  const pid_t parent = ::getpid();
  const std::string parentPath = fs::read_symlink("/proc/self/exe");
  // The child checks itself and reports only by its exit code, since test assertions made in the
  // child would not reach the parent.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const ProcessInfo& info = SystemProcessInfo::shared();
    char buffer[4096];
    int length = info.executablePath(info.parentProcessIdentifier(), buffer);
    // Compared by returned length, as no terminating zero is written into buffer.
    bool ok = info.parentProcessIdentifier() == parent && info.userIdentifier() == ::getuid() &&
              length == static_cast<int>(parentPath.size()) &&
              parentPath.compare(0, parentPath.size(), buffer, static_cast<std::size_t>(length)) == 0;
    ::_exit(ok ? 0 : 1);
  }
  EXPECT_EQ(exitStatusOf(child), 0);
}

}  // namespace
}  // namespace orvane::process
