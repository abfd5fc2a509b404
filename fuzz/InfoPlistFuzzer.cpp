// Fuzzes the Info.plist reader: the structure guard in front of libplist and
// libplist behind it, on XML and binary property lists alike.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/bundle/InfoDictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto dictionary = orvane::bundle::InfoDictionary::fromBytes(std::span(data, size));
    dictionary.string("CFBundleIdentifier");
  } catch (const orvane::bundle::InfoDictionaryException&) {
    // Refused: what every malformed file must give.
  }
  return 0;
}
