// The helper's one error for everything that goes wrong on the way to the app
// (broker lookup, connection, handshake, requests, the app's close notices).
// Thrown by the app link; mapped to an MCP error code at the MCP boundary.
#pragma once

#include <exception>
#include <string>

#include "core/MCPXPCError.h"

namespace orvane {

class MCPXPCClientError : public std::exception {
 public:
  enum class Case {
    remote,             // the app's error reply, with a code of no case of its own
    appNotRunning,
    clientUnpaired,
    clientRevoked,
    mcpDisabled,
    timedOut,
    cancelled,
    protocolViolation,
  };

  // The app's error object: its four codes with a case of their own become
  // that case (message and flag dropped); every other code, compared whole
  // and case-sensitively, becomes remote with the code, message and flag as
  // received.
  explicit MCPXPCClientError(const MCPXPCError& error);

  static MCPXPCClientError remote(std::string code, std::string message, bool retryable);
  static MCPXPCClientError appNotRunning() { return MCPXPCClientError(Case::appNotRunning); }
  static MCPXPCClientError clientUnpaired() { return MCPXPCClientError(Case::clientUnpaired); }
  static MCPXPCClientError clientRevoked() { return MCPXPCClientError(Case::clientRevoked); }
  static MCPXPCClientError mcpDisabled() { return MCPXPCClientError(Case::mcpDisabled); }
  static MCPXPCClientError timedOut() { return MCPXPCClientError(Case::timedOut); }
  static MCPXPCClientError cancelled() { return MCPXPCClientError(Case::cancelled); }
  static MCPXPCClientError protocolViolation() {
    return MCPXPCClientError(Case::protocolViolation);
  }

  Case kind() const { return kind_; }
  // The payload of remote; empty and false for every other case.
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  bool retryable() const { return retryable_; }

  // The case's name, and for remote its payload, e.g.
  // remote(code: "APP_BUSY", message: "Busy.", retryable: true).
  const char* what() const noexcept override { return description_.c_str(); }

  // Same case; for remote also the same code, message and flag.
  friend bool operator==(const MCPXPCClientError& a, const MCPXPCClientError& b);

 private:
  explicit MCPXPCClientError(Case kind);
  MCPXPCClientError(Case kind, std::string code, std::string message, bool retryable);

  Case kind_;
  std::string code_;
  std::string message_;
  bool retryable_ = false;
  std::string description_;
};

}  // namespace orvane
