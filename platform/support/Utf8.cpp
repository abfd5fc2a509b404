#include "platform/support/Utf8.h"

#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace orvane::support {

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string text;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
      .toUTF8String(text);
  return text;
}

}  // namespace orvane::support
