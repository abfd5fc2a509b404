// Why the parent process's executable could not be found. Thrown by
// ParentProcessIdentity; the XPC client maps it to a protocol violation.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace orvane {

class ParentProcessIdentityError : public std::exception {
 public:
  enum class Case {
    invalidProcessIdentifier,   // the process identifier is 0 or negative
    executablePathUnavailable,  // the process's executable path can't be read
  };

  static ParentProcessIdentityError invalidProcessIdentifier() {
    return ParentProcessIdentityError(Case::invalidProcessIdentifier);
  }
  static ParentProcessIdentityError executablePathUnavailable() {
    return ParentProcessIdentityError(Case::executablePathUnavailable);
  }

  Case kind() const { return kind_; }
  const char* what() const noexcept override;

  friend bool operator==(const ParentProcessIdentityError& a, const ParentProcessIdentityError& b) {
    return a.kind_ == b.kind_;
  }

 private:
  explicit ParentProcessIdentityError(Case kind) : kind_(kind) {}

  Case kind_;
};

}  // namespace orvane

template <>
struct std::hash<orvane::ParentProcessIdentityError> {
  std::size_t operator()(const orvane::ParentProcessIdentityError& error) const noexcept {
    return std::hash<int>()(static_cast<int>(error.kind()));
  }
};
