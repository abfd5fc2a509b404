// The error thrown when JSON bytes do not decode as one of the app
// framework's decodable records. Thrown by MCPTrustedClient::decode and
// MCPPairingRequest::decode; the XPC client maps it to a protocol violation.
#pragma once

#include <exception>
#include <string>

namespace orvane {

class MCPDecodingError : public std::exception {
 public:
  enum class Case {
    dataCorrupted,  // not a JSON text, or not a JSON object at the top level
    keyNotFound,    // a required member is missing
    typeMismatch,   // a member has the wrong JSON type
  };

  MCPDecodingError(Case kind, std::string key);

  Case kind() const { return kind_; }
  // The member concerned; empty for dataCorrupted.
  const std::string& key() const { return key_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Case kind_;
  std::string key_;
  std::string description_;
};

}  // namespace orvane
