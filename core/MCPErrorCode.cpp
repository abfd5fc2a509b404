/*
 * Maps error codes to their wire text and back. The reverse lookup runs a linear search through
 * rawValue, so the two directions always agree.
 */
#include "core/MCPErrorCode.h"

namespace orvane {

std::optional<MCPErrorCode> MCPErrorCode::fromRawValue(std::string_view rawValue) {
  // Whole strings are compared with letter case included, so "app_busy" or "APP_BUSY " finds no
  // case.
  for (MCPErrorCode code : allCases) {
    if (code.rawValue() == rawValue) return code;
  }
  return std::nullopt;
}

std::string_view MCPErrorCode::rawValue() const {
  switch (value_) {
    case appNotRunning: return "APP_NOT_RUNNING";
    case clientUnpaired: return "CLIENT_UNPAIRED";
    case clientRevoked: return "CLIENT_REVOKED";
    case mcpDisabled: return "MCP_DISABLED";
    case batteryBlocked: return "BATTERY_BLOCKED";
    case invalidArgument: return "INVALID_ARGUMENT";
    case appBusy: return "APP_BUSY";
    case assertionFailed: return "ASSERTION_FAILED";
    case versionMismatch: return "VERSION_MISMATCH";
    case internalError: return "INTERNAL_ERROR";
  }
  // Reached only for a value that no case names.
  return {};
}

}  // namespace orvane
