/*
 * Parses the bytes once on construction and answers later lookups from that parsed value.
 */
#include "core/JSONRecordDecoder.h"

#include "platform/support/BoundedJson.h"

namespace orvane {

JSONRecordDecoder::JSONRecordDecoder(std::span<const std::uint8_t> json)
    : object_(support::tryParseBoundedJson(json).value_or(nlohmann::json())) {
  if (!object_.is_object()) throw MCPDecodingError(MCPDecodingError::Case::dataCorrupted, "");
}

std::string JSONRecordDecoder::requiredString(const char* key) const {
  const auto member = object_.find(key);
  if (member == object_.end()) throw MCPDecodingError(MCPDecodingError::Case::keyNotFound, key);
  if (!member->is_string()) throw MCPDecodingError(MCPDecodingError::Case::typeMismatch, key);
  return member->get<std::string>();
}

}  // namespace orvane
