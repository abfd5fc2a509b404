#include "platform/bundle/EmbeddedInfoPlist.h"

#include <cstddef>

// Defined by the source that orvane_embed_info_plist() generates for an
// executable; weak, so an executable without one links and finds none.
extern "C" {
extern const unsigned char orvane_embedded_info_plist[] __attribute__((weak));
extern const std::size_t orvane_embedded_info_plist_size __attribute__((weak));
}

namespace orvane::bundle {

std::optional<std::span<const std::uint8_t>> embeddedInfoPlist() {
  if (orvane_embedded_info_plist == nullptr || &orvane_embedded_info_plist_size == nullptr) {
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(orvane_embedded_info_plist, orvane_embedded_info_plist_size);
}

}  // namespace orvane::bundle
