/*
 * Runs a program as a child with stdin, stdout and stderr on pipes, offers line-at-a-time send and
 * read with a bounded wait, and reaps the child at most once, caching its wait status in status_
 * so kill, waitExit and the destructor share it. The constructor builds argv and the environment
 * before fork, so the child only rewires descriptors, optionally sets a umask, places an
 * activation socket at descriptor 3 with its own LISTEN_PID, and drops to a user before exec. The
 * file also supplies a scratch directory, a listening Unix seqpacket socket and one runtime
 * directory shared by the whole test process.
 */
#include "tests/broker-vocabulary/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

// Read by the constructor so the child starts from the parent's environment.
extern char** environ;

namespace orvane::testing {

namespace {

int remainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
  // A deadline already past gives 0, not a negative timeout, which poll would treat as waiting
  // forever.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is readable (or hung up); false after the deadline.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  // On EINTR the loop polls again with the time left recomputed, so a signal neither ends the wait
  // early nor stretches it past the deadline.
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Resetting to -1 makes a second call harmless, e.g. closeInput followed by the destructor,
// instead of closing a descriptor number that may have been reused.
void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Returns only at end of file or on a read error, so it blocks until every writer of the pipe has
// closed it.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
  if (options.arguments.empty()) throw std::invalid_argument("no program");
  // Keyed by the text before '=', so an entry from options.environment replaces an inherited one
  // with the same name.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    environment[text.substr(0, text.find('='))] = text;
  }
  for (const auto& text : options.environment) environment[text.substr(0, text.find('='))] = text;
  // LISTEN_PID names the child itself, written in the child before exec.
  constexpr std::size_t kPidDigits = 20;
  if (options.activationSocket) {
    environment["LISTEN_FDS"] = "LISTEN_FDS=1";
    // Twenty spaces reserve room in place: the child's pid is unknown before fork, and 20 digits
    // hold any 64-bit value.
    environment["LISTEN_PID"] = "LISTEN_PID=" + std::string(kPidDigits, ' ');
    environment.erase("LISTEN_FDNAMES");
  }

  // Everything the child needs is built before fork: after it, only exec.
  std::vector<std::string> envStrings;
  // envStrings owns the text that envp and listenPid point into, so it must not grow or be
  // reordered after this loop.
  for (auto& [name, text] : environment) envStrings.push_back(text);
  std::vector<char*> argv;
  for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char* listenPid = nullptr;
  for (auto& text : envStrings) {
    envp.push_back(text.data());
    // Skips the 11 characters of "LISTEN_PID=" to point at the reserved spaces the child
    // overwrites.
    if (text.starts_with("LISTEN_PID=") && options.activationSocket) listenPid = text.data() + 11;
  }
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  // Every end is close-on-exec; dup2 onto 0, 1 and 2 yields copies without that flag, so only
  // those three reach the new program.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (options.umask) ::umask(*options.umask);
    if (options.activationSocket) {
      // dup2 of 3 onto itself would leave its close-on-exec flag set, so the flag is cleared
      // directly; any other descriptor is copied to 3 without it.
      if (*options.activationSocket == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else if (::dup2(*options.activationSocket, 3) != 3) {
        ::_exit(125);
      }
      // Digits of our pid, without library calls that may allocate.
      char digits[kPidDigits];
      std::size_t count = 0;
      // Runs at least once so a zero still gives "0"; digits come out last first and are reversed
      // below, e.g. 4021 collects "1204" and writes "4021".
      for (auto pid = static_cast<unsigned long>(::getpid()); pid != 0 || count == 0; pid /= 10) {
        digits[count++] = static_cast<char>('0' + pid % 10);
      }
      for (std::size_t i = 0; i < count; ++i) listenPid[i] = digits[count - 1 - i];
      // The terminator ends the value early, so unused reserved spaces are not part of it.
      listenPid[count] = '\0';
    }
    if (options.user) {
      const gid_t group = static_cast<gid_t>(*options.user);
      // Groups are dropped and the group id set before setuid, which may remove the right to
      // change them; exit codes 125, 126 and 127 tell the failing step apart.
      if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*options.user) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent closes the child's ends; holding a write end would keep its own reads from ever
  // seeing end of file.
  pid_ = pid;
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
  // The pidfd turns readable when the child exits, giving waitExit a bounded wait; on failure it
  // stays -1 and waitExit blocks in waitpid.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  // A child never reaped is killed and reaped so it does not linger.
  if (!status_) kill(SIGKILL);
  closeIfOpen(input_);
  closeIfOpen(output_);
  closeIfOpen(error_);
  closeIfOpen(pidfd_);
}

void ChildProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (input_ >= 0 && written < text.size()) {
    const ssize_t n = ::write(input_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void ChildProcess::closeInput() { closeIfOpen(input_); }

// kWaitBound covers the whole call; bytes after the first newline stay in buffered_ for the next
// call, and an unfinished line stays there on timeout or end of file.
std::optional<std::string> ChildProcess::readLine() {
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  for (;;) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0 || !waitReadable(output_, deadline)) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::read(output_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffered_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> ChildProcess::command(const std::string& line) {
  send(line);
  return readLine();
}

bool ChildProcess::running() const {
  if (status_) return false;
  siginfo_t info{};
  // WNOWAIT leaves the child reapable so kill or waitExit can still collect its status; si_pid
  // stays 0 while it has not exited.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int ChildProcess::kill(int signal) {
  // An already reaped child is not signalled again; its cached status is returned.
  if (status_) return *status_;
  ::kill(pid_, signal);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  return status;
}

std::optional<int> ChildProcess::waitExit() {
  if (status_) return status_;
  if (pidfd_ >= 0 && !waitReadable(pidfd_, std::chrono::steady_clock::now() + kWaitBound)) return std::nullopt;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  return status_;
}

// Buffered text comes first, then all of stdout, then all of stderr, joined rather than
// interleaved.
std::string ChildProcess::remainingOutput() {
  std::string text = std::exchange(buffered_, {});
  if (output_ >= 0) text += drain(output_);
  if (error_ >= 0) text += drain(error_);
  return text;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-broker-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
  // Mode 0755 lets other users, such as a child run under options.user, enter and read the
  // directory.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

int listeningSocket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL inside sun_path.
  if (path.native().size() >= sizeof(address.sun_path)) throw std::invalid_argument("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::chmod(path.c_str(), 0666) != 0) {
    // errno is saved before close can overwrite it.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "bind " + path.string());
  }
  return fd;
}

const std::filesystem::path& processRuntimeDirectory() {
  // Created once on first call and removed at process exit; XDG_RUNTIME_DIR is set once so later
  // children inherit it.
  static ScratchDirectory directory;
  static const bool set = [] { return ::setenv("XDG_RUNTIME_DIR", directory.path().c_str(), 1) == 0; }();
  (void)set;
  return directory.path();
}

}  // namespace orvane::testing
