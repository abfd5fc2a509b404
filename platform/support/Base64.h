// Standard Base64 (RFC 4648, with padding), used for data values in JSON texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::support {

std::string base64Encode(std::span<const std::uint8_t> bytes);
// None when the text is not canonical padded Base64.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace orvane::support
