// Overwrites memory that held a secret with zeros in a way the compiler may
// not optimise away (OPENSSL_cleanse). For any caller, on any thread.
#pragma once

#include <cstdint>
#include <span>

namespace orvane::crypto {

void wipe(std::span<std::uint8_t> bytes);
void wipe(std::span<char> bytes);

}  // namespace orvane::crypto
