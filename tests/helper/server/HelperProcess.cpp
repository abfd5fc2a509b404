#include "tests/helper/server/HelperProcess.h"

#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace orvane::testing {

HelperProcess::HelperProcess(Options options) : HelperProcess(ORVANE_MCP_EXECUTABLE, options) {}

HelperProcess::HelperProcess(std::string executable, Options options)
    : child_({.arguments = {std::move(executable)},
              .closeStandardInput = options.closeStandardInput,
              .closeStandardOutput = options.closeStandardOutput,
              .defaultSignals = true}) {}

void HelperProcess::write(std::string_view bytes) {
  if (!child_.write(bytes)) throw std::system_error(errno, std::generic_category(), "write to the helper");
}

std::optional<std::string> HelperProcess::readLine() {
  auto line = child_.readLine();
  if (!line && child_.endedInsideLine()) throw std::runtime_error("output ended inside a line");
  return line;
}

int HelperProcess::waitForExit() {
  const std::optional<int> status = child_.waitExit();
  if (!status) throw std::runtime_error("timed out waiting for the helper's exit");
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

}  // namespace orvane::testing
