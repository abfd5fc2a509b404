// Why an executable could not be identified by its code signature. Thrown by
// SecurityClientIdentityVerifier; the XPC client maps it to a protocol violation.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace orvane {

class SecurityClientIdentityVerifierError : public std::exception {
 public:
  enum class Case {
    securityFramework,      // making the static code object failed; carries its status
    invalidExecutablePath,  // not absolute, nothing there, or a directory
    unreadableExecutable,   // the file's bytes can't be read for hashing
  };

  static SecurityClientIdentityVerifierError securityFramework(std::int32_t status) {
    return SecurityClientIdentityVerifierError(Case::securityFramework, status);
  }
  static SecurityClientIdentityVerifierError invalidExecutablePath() {
    return SecurityClientIdentityVerifierError(Case::invalidExecutablePath, 0);
  }
  static SecurityClientIdentityVerifierError unreadableExecutable() {
    return SecurityClientIdentityVerifierError(Case::unreadableExecutable, 0);
  }

  Case kind() const { return kind_; }
  // The payload of securityFramework; 0 for the other cases.
  std::int32_t status() const { return status_; }
  // The case's name, and for securityFramework its status, e.g. securityFramework(-67048).
  const char* what() const noexcept override { return description_.c_str(); }

  // Same case; for securityFramework also the same status.
  friend bool operator==(const SecurityClientIdentityVerifierError& a, const SecurityClientIdentityVerifierError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_;
  }

 private:
  SecurityClientIdentityVerifierError(Case kind, std::int32_t status);

  Case kind_;
  std::int32_t status_;
  std::string description_;
};

}  // namespace orvane
