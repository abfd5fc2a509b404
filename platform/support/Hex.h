// Lower-case hexadecimal text of bytes, two digits per byte, no separator.
// Used wherever a digest is written as text (client identifiers, code hashes).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvane::support {

std::string lowerHex(std::span<const std::uint8_t> bytes);

}  // namespace orvane::support
