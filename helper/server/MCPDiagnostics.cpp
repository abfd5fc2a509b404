#include "helper/server/MCPDiagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/support/SignalFreeWrite.h"

namespace orvane {

void MCPDiagnostics::report(std::string_view message) {
  constexpr std::string_view prefix = "OrvaneMCP: ";
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line += prefix;
  line += message;
  line += '\n';
  const int savedErrno = errno;
  // A failed write loses the line silently; a closed reader never ends the
  // process, whatever its signal dispositions.
  support::writeWithoutSigpipe(STDERR_FILENO, line.data(), line.size());
  errno = savedErrno;
}

}  // namespace orvane
