// Cryptographically secure random bytes from OpenSSL's generator (RAND_bytes).
// For any caller, on any thread.
#pragma once

#include <cstdint>
#include <span>

namespace orvane::crypto {

// Fills bytes. On failure the buffer is left all zero and
// CryptoException(randomGenerationFailed) is thrown.
void fillRandom(std::span<std::uint8_t> bytes);

}  // namespace orvane::crypto
