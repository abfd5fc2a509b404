// The helper's error codes as the MCP client sees them ("APP_NOT_RUNNING", ...).
// Used by the client errors, the error mapping and the error document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

class MCPErrorCode {
 public:
  enum Case : std::uint8_t {
    appNotRunning,
    clientUnpaired,
    clientRevoked,
    mcpDisabled,
    batteryBlocked,
    invalidArgument,
    appBusy,
    assertionFailed,
    versionMismatch,
    internalError,
  };

  // Every case, in declaration order.
  static const std::array<MCPErrorCode, 10> allCases;

  constexpr MCPErrorCode(Case value) : value_(value) {}
  constexpr operator Case() const { return value_; }

  // The case whose raw value equals the text exactly (whole string, letter
  // case included), or none.
  static std::optional<MCPErrorCode> fromRawValue(std::string_view rawValue);
  // The code's text, such as "APP_BUSY".
  std::string_view rawValue() const;

 private:
  Case value_;
};

inline constexpr std::array<MCPErrorCode, 10> MCPErrorCode::allCases = {
    appNotRunning, clientUnpaired,  clientRevoked,   mcpDisabled,     batteryBlocked,
    invalidArgument, appBusy,       assertionFailed, versionMismatch, internalError};

}  // namespace orvane
