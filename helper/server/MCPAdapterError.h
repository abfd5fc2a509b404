// A failure as the MCP handlers report it: one of the helper's error codes, a
// message for the MCP client's user and a retry hint. Made from any error by
// the mapping below; used by the tool, resource and subscription handlers.
#pragma once

#include <exception>
#include <string>

#include "core/MCPErrorCode.h"

namespace orvane {

class MCPAdapterError : public std::exception {
 public:
  MCPAdapterError(MCPErrorCode code, std::string message, bool retryable);

  // Maps any error (a null pointer counts as an unknown error); never fails.
  // Client errors get the code, message and flag of their case's rules
  // (MCPXPCClientError::Rules), a cancelled task those of cancelled; an app
  // error reply keeps its message and flag, its code when it is one of the
  // ten (else INTERNAL_ERROR); an MCPAdapterError passes unchanged;
  // anything else is INTERNAL_ERROR "Orvane could not complete the local request.".
  explicit MCPAdapterError(const std::exception_ptr& error);

  MCPErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  bool retryable() const { return retryable_; }

  const char* what() const noexcept override { return message_.c_str(); }

  // The code, ": " and the message: the diagnostic line of a mapped failure
  // and the detail of a failed subscription.
  std::string detail() const;
  // Writes detail() as the one diagnostic line of this failure; for
  // APP_NOT_RUNNING, also ReplacedExecutableNotice's line when it applies.
  void report() const;

 private:
  MCPErrorCode code_;
  std::string message_;
  bool retryable_;
};

}  // namespace orvane
