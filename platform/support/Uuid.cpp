#include "platform/support/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/support/Hex.h"

namespace orvane::support {

Uuid Uuid::random() {
  std::array<std::uint8_t, 16> bytes{};
  // The kernel's cryptographic source; a request this small is never cut
  // short once the source is ready, and only a signal interrupts the wait.
  ssize_t count = 0;
  do {
    count = getrandom(bytes.data(), bytes.size(), 0);
  } while (count < 0 && errno == EINTR);
  if (count != static_cast<ssize_t>(bytes.size())) {
    // Without a working random source no identifier can be trusted to be unique.
    std::abort();
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return Uuid(bytes);
}

std::string Uuid::lowercaseString() const {
  const std::string hex = lowerHex(bytes_);
  const std::string_view h(hex);
  std::string text;
  text.reserve(36);
  text.append(h.substr(0, 8)).push_back('-');
  text.append(h.substr(8, 4)).push_back('-');
  text.append(h.substr(12, 4)).push_back('-');
  text.append(h.substr(16, 4)).push_back('-');
  text.append(h.substr(20, 12));
  return text;
}

}  // namespace orvane::support

std::size_t std::hash<orvane::support::Uuid>::operator()(
    const orvane::support::Uuid& uuid) const noexcept {
  std::size_t value = 0;
  for (std::uint8_t byte : uuid.bytes()) value = value * 131 + byte;
  return value;
}
