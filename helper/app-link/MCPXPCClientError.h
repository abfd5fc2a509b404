// The helper's one error for everything that goes wrong on the way to the app
// (broker lookup, connection, handshake, requests, the app's close notices).
// Thrown by the app link; its cases' rules are read by the link module's
// seam, the runtime and the MCP error mapping.
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/MCPErrorCode.h"
#include "core/MCPXPCError.h"
#include "core/RawValueTable.h"

namespace orvane {

class MCPXPCClientError : public std::exception {
 public:
  // A new case needs its row in kRules below, at its place in this order.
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

  // Everything that follows from a case, in one row per case.
  struct Rules {
    Case value;
    // The case's name: its description, and what carries the case across the
    // link module's C seam (never its position in the enumeration).
    std::string_view rawValue;
    // The app's error code that converts into this case, if any.
    std::optional<MCPErrorCode::Case> appCode;
    // Whether the runtime stops counting itself connected: the connection is
    // gone or no longer trusted.
    bool dropsConnection;
    // What the MCP client is told. remote keeps the received message and
    // flag, and the received code when it is one of the ten, else this one.
    MCPErrorCode::Case mcpCode;
    std::string_view mcpMessage;
    bool mcpRetryable;
  };

  // Every case once, in declaration order.
  static constexpr std::array<Rules, 8> kRules = {{
      {.value = Case::remote,
       .rawValue = "remote",
       .appCode = std::nullopt,
       .dropsConnection = false,
       .mcpCode = MCPErrorCode::internalError,
       .mcpMessage = "",
       .mcpRetryable = false},
      {.value = Case::appNotRunning,
       .rawValue = "appNotRunning",
       .appCode = MCPErrorCode::appNotRunning,
       .dropsConnection = true,
       .mcpCode = MCPErrorCode::appNotRunning,
       .mcpMessage = "Orvane is not running or its MCP integration is unavailable.",
       .mcpRetryable = true},
      {.value = Case::clientUnpaired,
       .rawValue = "clientUnpaired",
       .appCode = MCPErrorCode::clientUnpaired,
       .dropsConnection = false,
       .mcpCode = MCPErrorCode::clientUnpaired,
       .mcpMessage = "Approve this client in Orvane Settings before trying again.",
       .mcpRetryable = false},
      {.value = Case::clientRevoked,
       .rawValue = "clientRevoked",
       .appCode = MCPErrorCode::clientRevoked,
       .dropsConnection = true,
       .mcpCode = MCPErrorCode::clientRevoked,
       .mcpMessage = "This client was revoked in Orvane Settings.",
       .mcpRetryable = false},
      {.value = Case::mcpDisabled,
       .rawValue = "mcpDisabled",
       .appCode = MCPErrorCode::mcpDisabled,
       .dropsConnection = true,
       .mcpCode = MCPErrorCode::mcpDisabled,
       .mcpMessage = "Enable MCP integration in Orvane Settings.",
       .mcpRetryable = false},
      {.value = Case::timedOut,
       .rawValue = "timedOut",
       .appCode = std::nullopt,
       .dropsConnection = false,
       .mcpCode = MCPErrorCode::appBusy,
       .mcpMessage = "Orvane did not respond before the local timeout.",
       .mcpRetryable = true},
      {.value = Case::cancelled,
       .rawValue = "cancelled",
       .appCode = std::nullopt,
       .dropsConnection = false,
       .mcpCode = MCPErrorCode::internalError,
       .mcpMessage = "The Orvane request was cancelled.",
       .mcpRetryable = false},
      {.value = Case::protocolViolation,
       .rawValue = "protocolViolation",
       .appCode = std::nullopt,
       .dropsConnection = true,
       .mcpCode = MCPErrorCode::internalError,
       .mcpMessage = "Orvane rejected an invalid local protocol response.",
       .mcpRetryable = false},
  }};
  static_assert(listsCasesInOrder(kRules));

  // The app's error object: its four codes with a case of their own become
  // that case (message and flag dropped); every other code, compared whole
  // and case-sensitively, becomes remote with the code, message and flag as
  // received.
  explicit MCPXPCClientError(const MCPXPCError& error);

  static MCPXPCClientError remote(std::string code, std::string message, bool retryable);
  // The error of the case with that name (see Rules), with the payload for
  // remote (ignored for every other case); none for a name of no case.
  static std::optional<MCPXPCClientError> named(std::string_view name, std::string code, std::string message,
                                                bool retryable);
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
  // The rules of this error's case.
  const Rules& rules() const { return kRules[static_cast<std::size_t>(kind_)]; }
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
