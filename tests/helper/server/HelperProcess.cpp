#include "tests/helper/server/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

extern char** environ;

namespace orvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits until fd is readable (or hung up) before the deadline.
void awaitReadable(int fd, Clock::time_point deadline, const char* what) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw std::runtime_error(std::string("timed out waiting for ") + what);
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) fail("poll");
  }
}

}  // namespace

HelperProcess::HelperProcess(Options options) : HelperProcess(ORVANE_MCP_EXECUTABLE, options) {}

HelperProcess::HelperProcess(std::string executable, Options options) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.closeStandardInput) {
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  }
  if (options.closeStandardOutput) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // The test process ignores SIGPIPE (a helper that exits early must fail a
  // test, not kill it); the child starts with default dispositions and an
  // empty signal mask, as an MCP client would start it.
  ::signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  char* argv[] = {executable.data(), nullptr};
  const int spawned =
      ::posix_spawn(&pid_, executable.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
  if (spawned != 0) {
    errno = spawned;
    fail("posix_spawn");
  }
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd_ < 0) fail("pidfd_open");
}

HelperProcess::~HelperProcess() {
  if (!exitStatus_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(pidFd_);
  closeFd(input_);
  closeFd(output_);
  closeFd(error_);
}

void HelperProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(input_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write to the helper");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void HelperProcess::closeInput() { closeFd(input_); }

std::optional<std::string> HelperProcess::readLine() {
  const auto deadline = Clock::now() + kBound;
  for (;;) {
    const auto end = outputBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outputBuffer_.substr(0, end);
      outputBuffer_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    awaitReadable(output_, deadline, "a line from the helper");
    char chunk[65536];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read from the helper");
    if (got == 0) {
      closeFd(output_);
      if (!outputBuffer_.empty()) throw std::runtime_error("output ended inside a line");
      return std::nullopt;
    }
    outputBuffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string HelperProcess::readToEnd(int& fd, std::string& buffer) {
  const auto deadline = Clock::now() + kBound;
  while (fd >= 0) {
    awaitReadable(fd, deadline, "the end of the helper's output");
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read from the helper");
    if (got == 0) {
      closeFd(fd);
    } else {
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }
  return std::exchange(buffer, {});
}

std::string HelperProcess::readRemainingOutput() { return readToEnd(output_, outputBuffer_); }

std::string HelperProcess::readErrorOutput() { return readToEnd(error_, errorBuffer_); }

int HelperProcess::waitForExit() {
  if (exitStatus_) return *exitStatus_;
  awaitReadable(pidFd_, Clock::now() + kBound, "the helper's exit");
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *exitStatus_;
}

}  // namespace orvane::testing
