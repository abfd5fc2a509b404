// A source of random nonces. The helper's random nonce generator implements it.
#pragma once

#include <cstdint>

#include "core/FoundationTypes.h"

namespace orvane {

class MCPNonceGenerating {
 public:
  virtual ~MCPNonceGenerating() = default;

  // byteCount random bytes. Throws the generator's error, also for a count
  // it does not accept.
  virtual Data nextNonce(std::int64_t byteCount) = 0;
};

}  // namespace orvane
