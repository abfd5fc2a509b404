// The helper's error codes as the MCP client sees them ("APP_NOT_RUNNING", ...).
// Used by the client errors, the error mapping and the error document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/RawValueTable.h"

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
  static constexpr std::optional<MCPErrorCode> fromRawValue(std::string_view rawValue) {
    return caseWithRawValue(kRawValues, rawValue);
  }
  // The code's text, such as "APP_BUSY".
  constexpr std::string_view rawValue() const { return rawValueOf(kRawValues, value_); }

 private:
  // Each case's raw value, every case once, in declaration order.
  static constexpr RawValueTable<Case, 10> kRawValues = {{
      {appNotRunning, "APP_NOT_RUNNING"},
      {clientUnpaired, "CLIENT_UNPAIRED"},
      {clientRevoked, "CLIENT_REVOKED"},
      {mcpDisabled, "MCP_DISABLED"},
      {batteryBlocked, "BATTERY_BLOCKED"},
      {invalidArgument, "INVALID_ARGUMENT"},
      {appBusy, "APP_BUSY"},
      {assertionFailed, "ASSERTION_FAILED"},
      {versionMismatch, "VERSION_MISMATCH"},
      {internalError, "INTERNAL_ERROR"},
  }};
  static_assert(listsCasesInOrder(kRawValues));

  Case value_;
};

inline constexpr std::array<MCPErrorCode, 10> MCPErrorCode::allCases = casesOf<MCPErrorCode>(kRawValues);

}  // namespace orvane
