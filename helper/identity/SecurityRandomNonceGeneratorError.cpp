/*
 * Sets the description: invalidByteCount by name, securityFramework with its status, so status -1
 * gives securityFramework(-1).
 */
#include "helper/identity/SecurityRandomNonceGeneratorError.h"

namespace orvane {

SecurityRandomNonceGeneratorError::SecurityRandomNonceGeneratorError(Case kind, std::int32_t status)
    : kind_(kind), status_(status) {
  description_ =
      kind_ == Case::securityFramework ? "securityFramework(" + std::to_string(status_) + ")" : "invalidByteCount";
}

}  // namespace orvane
