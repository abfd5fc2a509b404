// Whether the keychain tests must fail, rather than skip, when no Secret
// Service answers. For the tests that use the real Secret Service.
#pragma once

#include <cstdlib>
#include <string_view>

namespace orvane::testing {

// Set by scripts/with-keyring.sh, which the test command runs the tests in:
// there a missing or broken keyring is a failure, never a green skip. A
// developer without the variable (and without a keyring) sees the skip.
inline constexpr const char* kRequireSecretServiceVariable = "ORVANE_REQUIRE_SECRET_SERVICE";

inline bool secretServiceRequired() {
  const char* value = std::getenv(kRequireSecretServiceVariable);
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace orvane::testing
