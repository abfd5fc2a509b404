// Status codes of keychain operations, of the platform's kind: 0 for success,
// a negative code per failure. Every keychain caller sees these.
#pragma once

#include <cstdint>

namespace orvane::keychain {

using KeychainStatus = std::int32_t;

inline constexpr KeychainStatus statusSuccess = 0;
inline constexpr KeychainStatus statusItemNotFound = -25300;
inline constexpr KeychainStatus statusDuplicateItem = -25299;
// The keyring is locked, and unlocking it would need the user.
inline constexpr KeychainStatus statusInteractionNotAllowed = -25308;
// No Secret Service is reachable (no session bus, or nothing serves it).
inline constexpr KeychainStatus statusNotAvailable = -25291;
// Any other failure of the Secret Service or of the library.
inline constexpr KeychainStatus statusInternalError = -26276;

}  // namespace orvane::keychain
