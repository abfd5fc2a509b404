// Why random nonce bytes could not be made. Thrown by SecurityRandomNonceGenerator.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace orvane {

class SecurityRandomNonceGeneratorError : public std::exception {
 public:
  enum class Case {
    securityFramework,  // the random source failed; carries its status
    invalidByteCount,   // the count lies outside 1 to 4096
  };

  static SecurityRandomNonceGeneratorError securityFramework(std::int32_t status) {
    return SecurityRandomNonceGeneratorError(Case::securityFramework, status);
  }
  static SecurityRandomNonceGeneratorError invalidByteCount() {
    return SecurityRandomNonceGeneratorError(Case::invalidByteCount, 0);
  }

  Case kind() const { return kind_; }
  // The payload of securityFramework; 0 for invalidByteCount.
  std::int32_t status() const { return status_; }
  const char* what() const noexcept override { return description_.c_str(); }

  // Same case; for securityFramework also the same status.
  friend bool operator==(const SecurityRandomNonceGeneratorError& a, const SecurityRandomNonceGeneratorError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_;
  }

 private:
  SecurityRandomNonceGeneratorError(Case kind, std::int32_t status);

  Case kind_;
  std::int32_t status_;
  std::string description_;
};

}  // namespace orvane
