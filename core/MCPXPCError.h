// The app's error object in a reply: one of the helper's error codes (or a
// code it does not know), a message for the user and a retry hint.
#pragma once

#include <string>

namespace orvane {

class MCPXPCError {
 public:
  MCPXPCError(std::string code, std::string message, bool retryable)
      : code_(std::move(code)), message_(std::move(message)), retryable_(retryable) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  bool retryable() const { return retryable_; }

  friend bool operator==(const MCPXPCError&, const MCPXPCError&) = default;

 private:
  std::string code_;
  std::string message_;
  bool retryable_;
};

}  // namespace orvane
