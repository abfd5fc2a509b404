// Identifies an executable on disk by its static code signature. The
// helper's code-signature verifier implements it; the parent process
// identity calls it.
#pragma once

#include <string>

#include "core/MCPCodeIdentity.h"

namespace orvane {

class MCPExecutableIdentityVerifying {
 public:
  virtual ~MCPExecutableIdentityVerifying() = default;

  // The identity of the executable at the path. Throws the verifier's error.
  virtual MCPCodeIdentity identity(const std::string& executablePath) = 0;
};

}  // namespace orvane
