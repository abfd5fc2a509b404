// Why random nonce bytes could not be made. Thrown by SecurityRandomNonceGenerator.
#pragma once

#include <cstdint>

#include "platform/support/CaseError.h"

namespace orvane {

enum class SecurityRandomNonceGeneratorErrorCase {
  securityFramework,  // the random source failed; carries its status
  invalidByteCount,   // the count lies outside 1 to 4096
};

// what() is the case's name, and for securityFramework its status.
// Equal: same case; for securityFramework also the same status.
class SecurityRandomNonceGeneratorError
    : public support::CaseError<SecurityRandomNonceGeneratorError, SecurityRandomNonceGeneratorErrorCase> {
 public:
  static SecurityRandomNonceGeneratorError securityFramework(std::int32_t status) {
    return {Case::securityFramework, "securityFramework", status};
  }
  static SecurityRandomNonceGeneratorError invalidByteCount() { return {Case::invalidByteCount, "invalidByteCount"}; }

  // The payload of securityFramework; 0 for invalidByteCount.
  using CaseError::status;

 private:
  using CaseError::CaseError;
};

}  // namespace orvane
