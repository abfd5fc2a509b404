// OrvaneMCP: the MCP helper that an MCP client starts over standard input and
// output. The process and everything it runs belong to one owner.
#include <signal.h>

#include "helper/server/MCPHelperProcess.h"

int main() {
  // Blocked before any thread starts, so that every thread inherits it: a
  // write to a reader that has gone fails with EPIPE and ends nothing, and no
  // write needs a guard of its own. A blocked signal is no handler, and this
  // process starts no child that would inherit the mask.
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);

  orvane::MCPHelperProcess process;
  return process.run();
}
