/*
 * Fills each verifier error's description when it is made, from its case and, for
 * securityFramework, its status.
 */
#include "helper/identity/SecurityClientIdentityVerifierError.h"

namespace orvane {

SecurityClientIdentityVerifierError::SecurityClientIdentityVerifierError(Case kind, std::int32_t status)
    : kind_(kind), status_(status) {
  switch (kind_) {
    // Status -67048 gives securityFramework(-67048); the other cases ignore their status.
    case Case::securityFramework: description_ = "securityFramework(" + std::to_string(status_) + ")"; break;
    case Case::invalidExecutablePath: description_ = "invalidExecutablePath"; break;
    case Case::unreadableExecutable: description_ = "unreadableExecutable"; break;
  }
}

}  // namespace orvane
