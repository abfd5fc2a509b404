// Why an executable could not be identified by its code signature. Thrown by
// SecurityClientIdentityVerifier; the XPC client maps it to a protocol violation.
#pragma once

#include <cstdint>

#include "platform/support/CaseError.h"

namespace orvane {

enum class SecurityClientIdentityVerifierErrorCase {
  securityFramework,      // making the static code object failed; carries its status
  invalidExecutablePath,  // not absolute, nothing there, or a directory
  unreadableExecutable,   // the file's bytes can't be read for hashing
};

// what() is the case's name, and for securityFramework its status, e.g.
// securityFramework(-67048). Equal: same case; for securityFramework also the same status.
class SecurityClientIdentityVerifierError
    : public support::CaseError<SecurityClientIdentityVerifierError, SecurityClientIdentityVerifierErrorCase> {
 public:
  static SecurityClientIdentityVerifierError securityFramework(std::int32_t status) {
    return {Case::securityFramework, "securityFramework", status};
  }
  static SecurityClientIdentityVerifierError invalidExecutablePath() {
    return {Case::invalidExecutablePath, "invalidExecutablePath"};
  }
  static SecurityClientIdentityVerifierError unreadableExecutable() {
    return {Case::unreadableExecutable, "unreadableExecutable"};
  }

  // The payload of securityFramework; 0 for the other cases.
  using CaseError::status;

 private:
  using CaseError::CaseError;
};

}  // namespace orvane
