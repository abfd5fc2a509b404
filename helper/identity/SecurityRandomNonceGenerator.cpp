/*
 * Makes nonces by checking the requested length, filling a secure working buffer from a random
 * source and copying the bytes out. The default source wraps crypto::fillRandom and turns its
 * exception into a status, so every source reports failure the same way.
 */
#include "helper/identity/SecurityRandomNonceGenerator.h"

#include "helper/identity/SecurityRandomNonceGeneratorError.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/RandomBytes.h"
#include "platform/crypto/SecureBytes.h"
#include "platform/crypto/Wipe.h"

namespace orvane {

namespace {

// The status a failed fill of the system's generator reports.
constexpr std::int32_t kRandomFailureStatus = -1;

// Only a CryptoException becomes status -1; any other exception passes through.
std::int32_t systemRandom(std::span<std::uint8_t> bytes) {
  try {
    crypto::fillRandom(bytes);
    return 0;
  } catch (const crypto::CryptoException&) {
    return kRandomFailureStatus;
  }
}

}  // namespace

SecurityRandomNonceGenerator::SecurityRandomNonceGenerator()
    : SecurityRandomNonceGenerator(systemRandom, std::pmr::get_default_resource()) {}

SecurityRandomNonceGenerator::SecurityRandomNonceGenerator(RandomSource source,
                                                           std::pmr::memory_resource* workingMemory)
    : source_(std::move(source)), workingMemory_(workingMemory) {}

Data SecurityRandomNonceGenerator::nextNonce(std::int64_t byteCount) {
  // Counts outside 1 to 4096 are rejected before the cast to size_t, so a negative count never
  // becomes a huge allocation.
  if (byteCount < minimumByteCount || byteCount > maximumByteCount) {
    throw SecurityRandomNonceGeneratorError::invalidByteCount();
  }
  crypto::SecureBytes buffer(static_cast<std::size_t>(byteCount), workingMemory_);
  if (const std::int32_t status = source_(buffer.span()); status != 0) {
    // Zeroes whatever the source wrote before the buffer is released.
    crypto::wipe(buffer.span());
    throw SecurityRandomNonceGeneratorError::securityFramework(status);
  }
  return Data(buffer.data(), buffer.data() + buffer.size());
}

}  // namespace orvane
