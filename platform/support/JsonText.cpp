/*
 * Writes a JSON value as compact text: binary values first become Base64 strings, then every slash
 * in the dump is escaped.
 */
#include "platform/support/JsonText.h"

#include "platform/support/Base64.h"

namespace orvane::support {
namespace {

// Rebuilds the whole tree recursively, so only binary leaves change; all other leaves are copied
// as they are.
nlohmann::json withBase64Binaries(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::binary:
      return base64Encode(value.get_binary());
    case nlohmann::json::value_t::array: {
      nlohmann::json array = nlohmann::json::array();
      for (const auto& element : value) array.push_back(withBase64Binaries(element));
      return array;
    }
    case nlohmann::json::value_t::object: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, element] : value.items()) object[key] = withBase64Binaries(element);
      return object;
    }
    default:
      return value;
  }
}

}  // namespace

std::string encodeJsonText(const nlohmann::json& value) {
  // dump() with its defaults adds no whitespace and leaves non-ASCII characters unescaped.
  const std::string compact = withBase64Binaries(value).dump();
  // Outside strings JSON text has no "/", so escaping every one is exact.
  std::string text;
  text.reserve(compact.size());
  // A string "a/b" is written as "a\/b", which a JSON parser reads back as the same string.
  for (char c : compact) {
    if (c == '/') text += '\\';
    text += c;
  }
  return text;
}

}  // namespace orvane::support
