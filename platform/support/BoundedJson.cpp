#include "platform/support/BoundedJson.h"

#include <string>

namespace orvane::support {
namespace {

using json = nlohmann::json;

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The library's own DOM builder behind a depth check: refusing an array or
// object past the bound ends the parse there, before it is built.
class DepthBoundSax {
 public:
  explicit DepthBoundSax(json& result) : dom_(result, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) { return dom_.number_float(value, text); }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool start_object(std::size_t elements) { return deeper() && dom_.start_object(elements); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t elements) { return deeper() && dom_.start_array(elements); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }

  bool tooDeep() const { return tooDeep_; }

 private:
  bool deeper() {
    if (++depth_ <= maxJsonNestingDepth) return true;
    tooDeep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

const char* BoundedJsonError::what() const noexcept {
  switch (kind_) {
    case Case::malformed: return "The text is not one JSON value.";
    case Case::nestedTooDeeply: return "The JSON value is nested too deeply.";
  }
  return "The JSON text cannot be read.";
}

bool jsonNestingWithinBound(std::string_view text, std::size_t maxArrayMembers) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  const bool isArray = start != std::string_view::npos && text[start] == '[';
  std::size_t members = 1;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxJsonNestingDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Never below zero: closing brackets first buy no room for more opening ones.
      --depth;
    } else if (c == ',' && depth == 1 && isArray) {
      if (++members > maxArrayMembers) return false;
    }
  }
  return true;
}

bool jsonNestingWithinBound(std::span<const std::uint8_t> bytes) { return jsonNestingWithinBound(asText(bytes)); }

json parseBoundedJson(std::string_view text) {
  json result;
  DepthBoundSax sax(result);
  const bool parsed = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (sax.tooDeep()) throw BoundedJsonError(BoundedJsonError::Case::nestedTooDeeply);
  // The library ends the text at a NUL byte outside a string, so a value read
  // whole may stop short of the text. No NUL byte is ever part of JSON text
  // (inside a string it would be an unescaped control character).
  if (!parsed || result.is_discarded() || text.find('\0') != std::string_view::npos) {
    throw BoundedJsonError(BoundedJsonError::Case::malformed);
  }
  return result;
}

json parseBoundedJson(std::span<const std::uint8_t> bytes) { return parseBoundedJson(asText(bytes)); }

std::optional<json> tryParseBoundedJson(std::string_view text) {
  try {
    return parseBoundedJson(text);
  } catch (const BoundedJsonError&) {
    return std::nullopt;
  }
}

std::optional<json> tryParseBoundedJson(std::span<const std::uint8_t> bytes) {
  return tryParseBoundedJson(asText(bytes));
}

}  // namespace orvane::support
