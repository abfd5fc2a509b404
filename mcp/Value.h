// The JSON value of the MCP server library and its data values (bytes with an
// optional media type, carried as JSON binary values). Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::mcp {

using Value = nlohmann::json;

// A data value: a binary value whose subtype names its media type. Throws
// std::length_error for a media type longer than 255 bytes, or when the
// process has seen too many distinct media types.
Value makeDataValue(std::vector<std::uint8_t> bytes,
                    std::optional<std::string> mediaType = std::nullopt);

// The media type of a data value, none when it was made without one.
// Precondition: value.is_binary().
std::optional<std::string> dataMediaType(const Value& data);

// "data:" + media type ("text/plain" when none) + ";base64," + Base64 of the
// bytes: the text form of a data value on the wire.
// Precondition: value.is_binary().
std::string dataURL(const Value& data);

// The data value of a Base64 data URL ("data:[<media type>];base64,<Base64>"),
// none when the text is not one (or names a media type too long or past the
// table's bound, so that the text is kept rather than its media type lost).
std::optional<Value> parseDataURL(std::string_view text);

// Both walks below recurse once per level of nesting: they are for values
// read within support::maxJsonNestingDepth (the server's input and the app's
// replies are) or built by this program.

// A copy of the value in which every string that is a Base64 data URL has
// become a data value (object keys are left alone).
Value decodingDataURLs(const Value& value);

// A copy of the value in which every data value has become its data URL
// text: the JSON text form of a value that holds data.
Value encodingDataURLs(const Value& value);

}  // namespace orvane::mcp
