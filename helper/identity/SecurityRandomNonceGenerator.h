// Random nonces from the system's cryptographic generator. The helper's
// MCPNonceGenerating, for the framework; any thread may use one instance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <span>

#include "core/MCPNonceGenerating.h"

namespace orvane {

class SecurityRandomNonceGenerator final : public MCPNonceGenerating {
 public:
  static constexpr std::int64_t minimumByteCount = 1;
  static constexpr std::int64_t maximumByteCount = 4096;

  // Fills the buffer and returns 0, or returns a non-zero status on failure.
  using RandomSource = std::function<std::int32_t(std::span<std::uint8_t>)>;

  // The system's cryptographic generator.
  SecurityRandomNonceGenerator();
  // Tests pass a failing source, and a memory resource that sees the working
  // buffer as it is released.
  SecurityRandomNonceGenerator(RandomSource source, std::pmr::memory_resource* workingMemory);

  // byteCount random bytes. Throws SecurityRandomNonceGeneratorError:
  // invalidByteCount outside 1 to 4096; securityFramework with the source's
  // status when it fails, after the working buffer has been zeroed.
  Data nextNonce(std::int64_t byteCount) override;

 private:
  RandomSource source_;
  std::pmr::memory_resource* workingMemory_;
};

}  // namespace orvane
