// The Info.plist bytes that orvane_embed_info_plist() compiled into this
// executable; the information dictionary of a bare executable's main bundle.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace orvane::bundle {

// The exact bytes of the embedded file, or none when the executable embeds none.
std::optional<std::span<const std::uint8_t>> embeddedInfoPlist();

}  // namespace orvane::bundle
