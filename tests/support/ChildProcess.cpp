/*
 * Starts a program through fork and execve with its standard input, output and, unless shared,
 * error on close-on-exec pipes, then drives it from the test. Lines go in through write and send,
 * lines come out through the LineReader on the output pipe, and whole streams are drained with the
 * bounded readers from Descriptors. The wait status is cached in status_ once reaped, so kill,
 * waitExit, running and the destructor reap at most once and agree afterwards. A pidfd, when the
 * kernel grants one, bounds waitExit. runProgram wraps all this for a run to completion with empty
 * input.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "tests/support/Descriptors.h"
#include "tests/support/Privileges.h"

extern char** environ;

namespace orvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Resets fd to -1 even when it was already closed, so a second call, as the destructor makes after
// readToEnd or closeInput, closes nothing twice.
void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Our environment with the entries of `extra` added or replacing ours; the
// activation variables come only from `activation`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra, bool activation,
                                          std::size_t pidDigits) {
  // A map keyed by name lets later entries replace earlier ones and yields the result sorted by
  // name; an entry without '=' is its own name. Our own LISTEN_ variables are dropped so the child
  // never inherits activation state meant for this process.
  std::map<std::string, std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (!name.starts_with("LISTEN_")) entries[name] = text;
  }
  for (const auto& text : extra) entries[text.substr(0, text.find('='))] = text;
  if (activation) {
    entries["LISTEN_FDS"] = "LISTEN_FDS=1";
    // The pid is not known until after fork, so this reserves pidDigits spaces that the child
    // overwrites in place with its own pid and a terminating NUL; 20 digits hold any 64-bit value.
    entries["LISTEN_PID"] = "LISTEN_PID=" + std::string(pidDigits, ' ');
  }
  std::vector<std::string> result;
  for (auto& [name, text] : entries) result.push_back(std::move(text));
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
  if (options.arguments.empty()) throw std::invalid_argument("no program");
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls until exec. LISTEN_PID names the child itself,
  // written in the child.
  constexpr std::size_t kPidDigits = 20;
  std::vector<std::string> environment = childEnvironment(options.environment, options.activationSocket.has_value(),
                                                          kPidDigits);
  std::vector<char*> argv;
  // execve takes non-const pointers but does not modify the strings, and options stays alive for
  // the whole constructor.
  for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char* listenPid = nullptr;
  for (auto& text : environment) {
    envp.push_back(text.data());
    // 11 is the length of "LISTEN_PID=", so listenPid points at the reserved spaces inside this
    // string, which lives in `environment` until the child execs.
    if (options.activationSocket && text.starts_with("LISTEN_PID=")) listenPid = text.data() + 11;
  }
  envp.push_back(nullptr);

  std::array<int, 2> in{-1, -1}, out{-1, -1}, err{-1, -1};
  const auto closeAll = [&] {
    for (auto* pipe : {&in, &out, &err}) {
      closeIfOpen((*pipe)[0]);
      closeIfOpen((*pipe)[1]);
    }
  };
  // With O_CLOEXEC only the ends the child dup2s onto 0, 1 and 2 survive exec, since dup2 clears
  // that flag on its target; every other pipe end closes in the child at exec. When error is
  // shared, err stays {-1, -1}.
  if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
      (!options.shareStandardError && ::pipe2(err.data(), O_CLOEXEC) != 0)) {
    const int error = errno;
    closeAll();
    throw std::system_error(error, std::generic_category(), "pipe2");
  }
  // A child that exits early must fail a test, not kill it.
  ::signal(SIGPIPE, SIG_IGN);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    closeAll();
    throw std::system_error(error, std::generic_category(), "fork");
  }
  // In the child, a failed setup step exits with 125, a failed becomeUser with 126 and a failed
  // execve with 127, so a test can tell from the wait status which stage failed.
  if (pid == 0) {
    if (options.closeStandardInput) {
      ::close(STDIN_FILENO);
    } else if (::dup2(in[0], STDIN_FILENO) < 0) {
      ::_exit(125);
    }
    if (options.closeStandardOutput) {
      ::close(STDOUT_FILENO);
    } else if (::dup2(out[1], STDOUT_FILENO) < 0) {
      ::_exit(125);
    }
    if (!options.shareStandardError && ::dup2(err[1], STDERR_FILENO) < 0) ::_exit(125);
    if (options.umask) ::umask(*options.umask);
    // Ignored dispositions survive exec, so without this the SIGPIPE ignored above would reach the
    // program; sigaction fails for SIGKILL and SIGSTOP and those failures are ignored.
    if (options.defaultSignals) {
      struct sigaction standard {};
      standard.sa_handler = SIG_DFL;
      for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    if (options.activationSocket) {
      // dup2 of a descriptor onto itself leaves its close-on-exec flag untouched, so when the
      // socket already is 3 the flag is cleared directly.
      if (*options.activationSocket == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else if (::dup2(*options.activationSocket, 3) != 3) {
        ::_exit(125);
      }
      // Digits of our pid, without library calls that may allocate.
      char digits[kPidDigits];
      std::size_t count = 0;
      // The condition writes at least one digit. For pid 4321, digits holds "1234" and count is 4;
      // the next loop writes "4321" and then a NUL into the reserved spaces.
      for (auto value = static_cast<unsigned long>(::getpid()); value != 0 || count == 0; value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
      }
      for (std::size_t i = 0; i < count; ++i) listenPid[i] = digits[count - 1 - i];
      listenPid[count] = '\0';
    }
    if (options.user && !becomeUser(*options.user)) ::_exit(126);
    if (options.inChild) options.inChild();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The child's ends are closed here so that end of file arrives on the output pipes once the
  // child closes them. The err ends are -1 when standard error is shared, which leaves error_ at
  // -1.
  pid_ = pid;
  closeIfOpen(in[0]);
  closeIfOpen(out[1]);
  closeIfOpen(err[1]);
  input_ = in[1];
  outputFd_ = out[0];
  error_ = err[0];
  output_ = LineReader(outputFd_);
  // pidfd_ stays -1 when pidfd_open fails; waitExit then blocks in waitpid with no bound.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

ChildProcess::~ChildProcess() {
  // Killing before the pipes close means the child is reaped rather than left a zombie.
  if (!status_) kill(SIGKILL);
  closeIfOpen(input_);
  closeIfOpen(outputFd_);
  closeIfOpen(error_);
  closeIfOpen(pidfd_);
}

// With SIGPIPE ignored, writing after the child closed its input yields EPIPE and so false, not a
// signal.
bool ChildProcess::write(std::string_view bytes) { return input_ >= 0 && writeAll(input_, bytes); }

void ChildProcess::send(std::string_view line) { write(std::string(line) + "\n"); }

void ChildProcess::closeInput() { closeIfOpen(input_); }

std::optional<std::string> ChildProcess::command(std::string_view line) {
  send(line);
  return readLine();
}

// readToEnd closes outputFd_ and sets it to -1; the LineReader is then replaced so nothing reads
// the closed descriptor again.
std::string ChildProcess::readRemainingOutput() {
  std::string text = output_.takeBuffered();
  text += readToEnd(outputFd_, Clock::now() + kWaitBound);
  output_ = LineReader(-1);
  return text;
}

std::string ChildProcess::readErrorOutput() { return readToEnd(error_, Clock::now() + kWaitBound); }

bool ChildProcess::running() const {
  if (status_) return false;
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped so a later kill or waitExit still gets its status; si_pid
  // stays 0 while it has not exited. A failing waitid also reports not running.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int ChildProcess::kill(int signal) {
  // Once reaped, the pid may belong to another process, so no signal is sent again and the
  // recorded status is returned.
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
  // The pidfd becomes readable when the child exits, so the waitpid below then returns at once; a
  // timeout returns none and leaves status_ unset so a later call can wait again.
  if (pidfd_ >= 0 && !waitReadable(pidfd_, Clock::now() + kWaitBound)) return std::nullopt;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  return status_;
}

bool ChildProcess::collectOutput(std::string& out, std::string& err, std::chrono::steady_clock::time_point deadline) {
  out += output_.takeBuffered();
  // Both streams at once: a program may fill either pipe first.
  std::array<std::pair<int*, std::string*>, 2> streams{std::pair{&outputFd_, &out}, std::pair{&error_, &err}};
  for (;;) {
    std::array<pollfd, 2> entries{};
    nfds_t count = 0;
    for (const auto& [fd, text] : streams) {
      if (*fd >= 0) entries[count++] = pollfd{.fd = *fd, .events = POLLIN, .revents = 0};
    }
    if (count == 0) return true;
    // Rounding up keeps a remainder under a millisecond from becoming a zero-timeout poll that
    // would give up early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // One read per ready descriptor per pass; POLLHUP also shows in revents, and the read
    // returning 0 then closes that stream. A stream set to -1 drops out of the next poll, and the
    // loop ends when both are closed.
    if (::poll(entries.data(), count, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    for (nfds_t i = 0; i < count; ++i) {
      if (entries[i].revents == 0) continue;
      for (const auto& [fd, text] : streams) {
        if (*fd != entries[i].fd) continue;
        char chunk[4096];
        const ssize_t got = ::read(*fd, chunk, sizeof chunk);
        if (got > 0) {
          text->append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          closeIfOpen(*fd);
        }
      }
    }
  }
}

ProgramResult runProgram(const std::vector<std::string>& arguments, std::vector<std::string> environment,
                         std::function<void()> inChild) {
  ChildProcess child({.arguments = arguments, .environment = std::move(environment), .inChild = std::move(inChild)});
  // Closing input at once gives the program an empty standard input, so it cannot block reading
  // it.
  child.closeInput();
  ProgramResult result;
  // On timeout exitCode stays -1 and whatever output arrived so far is kept.
  if (!child.collectOutput(result.out, result.err, Clock::now() + kProgramBound)) {
    child.kill(SIGKILL);
    return result;
  }
  const std::optional<int> status = child.waitExit();
  if (status && WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
  return result;
}

}  // namespace orvane::testing
