// JSON from a peer, parsed with its nesting bounded, so that no later step (a
// walk over its leaves, a copy, an encoding) recurses deeper than the bound.
// For every reader of peer JSON in the helper, the app and the MCP library.
#pragma once

#include <cstdint>
#include <cstddef>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::support {

// The deepest nesting of arrays and objects accepted in JSON from any peer:
// the MCP client's lines, the app's payloads and the helpers' payloads alike.
inline constexpr int maxJsonNestingDepth = 256;

class BoundedJsonError : public std::exception {
 public:
  enum class Case {
    malformed,        // not exactly one JSON value in UTF-8
    nestedTooDeeply,  // an array or object deeper than maxJsonNestingDepth
  };

  explicit BoundedJsonError(Case kind) : kind_(kind) {}
  Case kind() const { return kind_; }
  const char* what() const noexcept override;

 private:
  Case kind_;
};

// True unless an array or object (outside strings) opens deeper than
// maxJsonNestingDepth, or, where the text is an array, it has more than
// maxArrayMembers members. Looks at brackets and commas only, in one pass
// without recursion: for texts that are passed on unparsed, and for a check
// before a parse.
bool jsonNestingWithinBound(std::string_view text,
                            std::size_t maxArrayMembers = std::numeric_limits<std::size_t>::max());
bool jsonNestingWithinBound(std::span<const std::uint8_t> bytes);

// The one JSON value of the text, parsed as nlohmann::json::parse does by
// default, except that a text with a NUL byte is malformed (the library ends
// the text at one). The parse is iterative and stops at the first bracket
// past the bound, so a deeper value is never built. Throws BoundedJsonError.
nlohmann::json parseBoundedJson(std::string_view text);
nlohmann::json parseBoundedJson(std::span<const std::uint8_t> bytes);

// As parseBoundedJson, none for either failure.
std::optional<nlohmann::json> tryParseBoundedJson(std::string_view text);
std::optional<nlohmann::json> tryParseBoundedJson(std::span<const std::uint8_t> bytes);

}  // namespace orvane::support
