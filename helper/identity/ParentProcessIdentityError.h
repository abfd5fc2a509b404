// Why the parent process's executable could not be found. Thrown by
// ParentProcessIdentity; the XPC client maps it to a protocol violation.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/support/CaseError.h"

namespace orvane {

enum class ParentProcessIdentityErrorCase {
  invalidProcessIdentifier,   // the process identifier is 0 or negative
  executablePathUnavailable,  // the process's executable path can't be read
};

// what() is the case's name; equal when the case is the same.
class ParentProcessIdentityError
    : public support::CaseError<ParentProcessIdentityError, ParentProcessIdentityErrorCase> {
 public:
  static ParentProcessIdentityError invalidProcessIdentifier() {
    return {Case::invalidProcessIdentifier, "invalidProcessIdentifier"};
  }
  static ParentProcessIdentityError executablePathUnavailable() {
    return {Case::executablePathUnavailable, "executablePathUnavailable"};
  }

 private:
  using CaseError::CaseError;
};

}  // namespace orvane

template <>
struct std::hash<orvane::ParentProcessIdentityError> {
  std::size_t operator()(const orvane::ParentProcessIdentityError& error) const noexcept {
    return std::hash<int>()(static_cast<int>(error.kind()));
  }
};
