// A linear pre-check of property-list bytes before libplist parses them.
// libplist recurses once per nesting level and copies a binary object for
// each reference to it, so deep nesting overflows the stack and shared
// containers multiply. Internal to the bundle layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane::bundle::detail {

// Info.plists nest a few levels; this leaves generous room.
inline constexpr std::size_t kMaximumPlistDepth = 128;

// Whether the containers of an XML or binary plist nest at most
// kMaximumPlistDepth deep and, in a binary plist, whether every container is
// referenced at most once (no cycles, no sharing) and the parsed tree stays
// within a fixed memory budget. Bytes that are not structurally readable as
// a binary plist give false.
bool hasBoundedStructure(std::span<const std::uint8_t> bytes, bool binary);

}  // namespace orvane::bundle::detail
