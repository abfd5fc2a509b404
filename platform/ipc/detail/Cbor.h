// CBOR encoding and bounded decoding of archives. Internal to the IPC layer:
// decoding takes hostile bytes and must neither crash nor allocate without
// bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::ipc::detail {

// Nesting deeper than this is refused.
inline constexpr std::size_t kMaxCborDepth = 64;
// More values (of any kind, at any depth) than this in one packet are refused.
inline constexpr std::size_t kMaxCborValues = std::size_t{1} << 16;

// The value, or none when the bytes are not exactly one well-formed CBOR item
// within the limits above (or longer than a message may be).
std::optional<nlohmann::json> parseCbor(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> toCbor(const nlohmann::json& value);

}  // namespace orvane::ipc::detail
