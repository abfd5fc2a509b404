// OrvaneMCP: the MCP helper that an MCP client starts over standard input and
// output. The process and everything it runs belong to one owner.
#include "helper/server/MCPHelperProcess.h"

int main() {
  orvane::MCPHelperProcess process;
  return process.run();
}
