// Reads the members of a record from JSON bytes the way the platform's JSON
// decoder does for the framework's decodable records. Internal to core/.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "core/MCPDecodingError.h"

namespace orvane {

class JSONRecordDecoder {
 public:
  // Throws MCPDecodingError(dataCorrupted) unless the bytes are one JSON
  // object in UTF-8, nested no deeper than support::maxJsonNestingDepth.
  explicit JSONRecordDecoder(std::span<const std::uint8_t> json);

  // The string member under the key; throws keyNotFound or typeMismatch.
  std::string requiredString(const char* key) const;

 private:
  nlohmann::json object_;
};

}  // namespace orvane
