// The protocol error of the MCP server library: one of the standard JSON-RPC
// error kinds with an optional detail text. Handlers throw it; the server maps it.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::mcp {

class Error : public std::exception {
 public:
  enum class Kind {
    parseError,      // -32700 "Parse error: Invalid JSON"
    invalidRequest,  // -32600 "Invalid Request"
    methodNotFound,  // -32601 "Method not found"
    invalidParams,   // -32602 "Invalid params"
    internalError,   // -32603 "Internal error"
  };

  Error(Kind kind, std::optional<std::string> detail);

  static Error parseError(std::optional<std::string> detail = std::nullopt);
  static Error invalidRequest(std::optional<std::string> detail = std::nullopt);
  static Error methodNotFound(std::optional<std::string> detail = std::nullopt);
  static Error invalidParams(std::optional<std::string> detail = std::nullopt);
  static Error internalError(std::optional<std::string> detail = std::nullopt);

  Kind kind() const { return kind_; }
  int code() const;
  const std::optional<std::string>& detail() const { return detail_; }
  // The kind's text, then ": " and the detail when there is one.
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // The JSON-RPC error object: "code", "message" and, only with a detail,
  // "data" {"detail": detail}.
  nlohmann::json toJson() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_;
  }

 private:
  Kind kind_;
  std::optional<std::string> detail_;
  std::string message_;
};

}  // namespace orvane::mcp
