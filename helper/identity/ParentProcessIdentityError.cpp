/*
 * Gives each case's name as a static string, and "unknown" for any other value.
 */
#include "helper/identity/ParentProcessIdentityError.h"

namespace orvane {

const char* ParentProcessIdentityError::what() const noexcept {
  switch (kind_) {
    case Case::invalidProcessIdentifier: return "invalidProcessIdentifier";
    case Case::executablePathUnavailable: return "executablePathUnavailable";
  }
  return "unknown";
}

}  // namespace orvane
