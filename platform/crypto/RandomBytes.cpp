/*
 * Fills the span with OpenSSL random bytes in pieces of at most INT_MAX, because RAND_bytes takes
 * an int length. A failed piece wipes the whole span, already filled bytes included, before
 * throwing.
 */
#include "platform/crypto/RandomBytes.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Wipe.h"

namespace orvane::crypto {

void fillRandom(std::span<std::uint8_t> bytes) {
  for (std::size_t offset = 0; offset < bytes.size();) {
    const std::size_t length = std::min<std::size_t>(bytes.size() - offset, INT_MAX);
    if (RAND_bytes(bytes.data() + offset, static_cast<int>(length)) != 1) {
      wipe(bytes);
      throw CryptoException(CryptoError::randomGenerationFailed);
    }
    offset += length;
  }
}

}  // namespace orvane::crypto
