#include "platform/support/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace orvane::support {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

// The length of the well-formed sequence that `lead` starts and the range of
// its second byte, after the table of well-formed UTF-8 byte sequences; a
// length of 0 for a byte that never starts one.
struct Lead {
  std::size_t length;
  std::uint8_t low;
  std::uint8_t high;
};

constexpr Lead leadOf(std::uint8_t lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return {2, 0x80, 0xbf};
  if (lead == 0xe0) return {3, 0xa0, 0xbf};
  if (lead == 0xed) return {3, 0x80, 0x9f};
  if (lead >= 0xe1 && lead <= 0xef) return {3, 0x80, 0xbf};
  if (lead == 0xf0) return {4, 0x90, 0xbf};
  if (lead == 0xf4) return {4, 0x80, 0x8f};
  if (lead >= 0xf1 && lead <= 0xf3) return {4, 0x80, 0xbf};
  return {0, 0, 0};
}

}  // namespace

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD: a byte
// that starts no sequence, or a valid start followed by fewer continuation
// bytes than it needs (the next byte is then read afresh).
std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t index = 0;
  while (index < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[index]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++index;
      continue;
    }
    const Lead expected = leadOf(lead);
    std::size_t end = index + 1;
    if (expected.length != 0) {
      const std::uint8_t low = expected.low;
      const std::uint8_t high = expected.high;
      for (std::size_t position = 1; position < expected.length && end < bytes.size(); ++position) {
        const auto byte = static_cast<std::uint8_t>(bytes[end]);
        const bool fits = position == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xbf);
        if (!fits) break;
        ++end;
      }
    }
    if (expected.length != 0 && end - index == expected.length) {
      text.append(bytes.substr(index, expected.length));
    } else {
      text.append(kReplacement);
    }
    index = end;
  }
  return text;
}

}  // namespace orvane::support
