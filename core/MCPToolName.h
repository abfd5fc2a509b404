// The six tools of the MCP helper, by their MCP names. Used by the tool
// catalogue, the tool-call lookup and the capabilities document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/RawValueTable.h"

namespace orvane {

class MCPToolName {
 public:
  enum Case : std::uint8_t {
    getStatus,
    setSession,
    stopSession,
    setBatteryThreshold,
    setLaunchAtLogin,
    setLanguage,
  };

  // Every case, in catalogue order.
  static const std::array<MCPToolName, 6> allCases;

  constexpr MCPToolName(Case value) : value_(value) {}
  constexpr operator Case() const { return value_; }

  // The case whose raw value equals the text exactly, or none.
  static constexpr std::optional<MCPToolName> fromRawValue(std::string_view rawValue) {
    return caseWithRawValue(kRawValues, rawValue);
  }
  // The tool's MCP name, such as "orvane_get_status".
  constexpr std::string_view rawValue() const { return rawValueOf(kRawValues, value_); }

 private:
  // Each case's raw value, every case once, in declaration order.
  static constexpr RawValueTable<Case, 6> kRawValues = {{
      {getStatus, "orvane_get_status"},
      {setSession, "orvane_set_session"},
      {stopSession, "orvane_stop_session"},
      {setBatteryThreshold, "orvane_set_battery_threshold"},
      {setLaunchAtLogin, "orvane_set_launch_at_login"},
      {setLanguage, "orvane_set_language"},
  }};
  static_assert(listsCasesInOrder(kRawValues));

  Case value_;
};

inline constexpr std::array<MCPToolName, 6> MCPToolName::allCases = casesOf<MCPToolName>(kRawValues);

}  // namespace orvane
