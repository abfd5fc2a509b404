// From a process identifier to the code identity of the executable that the
// process runs. The client credentials call it with the parent process.
#pragma once

#include <sys/types.h>

#include "core/MCPCodeIdentity.h"
#include "core/MCPExecutableIdentityVerifying.h"
#include "platform/process/ProcessInfo.h"

namespace orvane {

class ParentProcessIdentity {
 public:
  ParentProcessIdentity() = delete;

  // The verifier's identity of the executable that `processIdentifier` runs.
  // Throws ParentProcessIdentityError when the identifier is not positive or
  // the executable's path can't be read; the verifier's errors pass unchanged.
  // The path's bytes are read as UTF-8, each ill-formed sequence becoming U+FFFD.
  static MCPCodeIdentity capture(pid_t processIdentifier, MCPExecutableIdentityVerifying& verifier,
                                 const process::ProcessInfo& processes = process::SystemProcessInfo::shared());
};

}  // namespace orvane
