/*
 * Wraps a ChildProcess that runs the helper executable. The constructor turns the options into the
 * child's start settings. The read, write and wait calls turn the child's failure results into
 * exceptions. peakMemory reads the child's kernel status file, and waitForExit folds the raw wait
 * status into a single shell-style number.
 */
#include "tests/helper/server/HelperProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace orvane::testing {

HelperProcess::HelperProcess(Options options) : HelperProcess(ORVANE_MCP_EXECUTABLE, options) {}

// When standardOutput is negative, inChild is an empty function, so no hook runs in the child and
// descriptor 1 stays as the options leave it.
HelperProcess::HelperProcess(std::string executable, Options options)
    : child_({.arguments = {std::move(executable)},
              .closeStandardInput = options.closeStandardInput,
              .closeStandardOutput = options.closeStandardOutput,
              .defaultSignals = true,
              .inChild = options.standardOutput < 0
                             ? std::function<void()>()
                             : [fd = options.standardOutput] {
                                 // Runs in the child before the executable starts; if the
                                 // descriptor cannot be copied onto 1, the child exits at once
                                 // with 125, which waitForExit then returns.
                                 if (::dup2(fd, STDOUT_FILENO) < 0) ::_exit(125);
                               }}) {}

void HelperProcess::write(std::string_view bytes) {
  if (!child_.write(bytes)) throw std::system_error(errno, std::generic_category(), "write to the helper");
}

std::optional<std::string> HelperProcess::readLine() {
  auto line = child_.readLine();
  // An empty result alone is a clean end of output; an end that cuts a line short is raised as an
  // error instead of passing as the end.
  if (!line && child_.endedInsideLine()) throw std::runtime_error("output ended inside a line");
  return line;
}

std::size_t HelperProcess::peakMemory() const {
  std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // A line such as "VmHWM:    5120 kB" leaves "    5120 kB" after the six-character key; stoull
    // skips the spaces and stops at " kB", giving 5120 * 1024 = 5242880 bytes.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;  // "<n> kB"
  }
  // Reached when the file has no such line, or cannot be read because the process is gone.
  throw std::runtime_error("no VmHWM for the helper");
}

int HelperProcess::waitForExit() {
  const std::optional<int> status = child_.waitExit();
  if (!status) throw std::runtime_error("timed out waiting for the helper's exit");
  // A normal exit(3) returns 3; a child killed by signal 9 returns 128 + 9 = 137.
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

}  // namespace orvane::testing
