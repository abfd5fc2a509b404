// The JSON text form of the helper's own documents (payloads, presentation,
// capabilities and error documents): compact, every "/" written as "\/",
// binary values as Base64 strings, other characters as UTF-8 without escapes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvane::support {

// Throws nlohmann::json::exception when a string is not valid UTF-8.
std::string encodeJsonText(const nlohmann::json& value);

}  // namespace orvane::support
