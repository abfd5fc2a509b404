/*
 * Zeroes secret bytes with OPENSSL_cleanse for byte and char spans, skipping empty spans without a
 * library call.
 */
#include "platform/crypto/Wipe.h"

#include <openssl/crypto.h>

namespace orvane::crypto {

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe(std::span<char> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace orvane::crypto
