// The six tools of the MCP helper, by their MCP names. Used by the tool
// catalogue, the tool-call lookup and the capabilities document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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
  static std::optional<MCPToolName> fromRawValue(std::string_view rawValue);
  // The tool's MCP name, such as "orvane_get_status".
  std::string_view rawValue() const;

 private:
  Case value_;
};

inline constexpr std::array<MCPToolName, 6> MCPToolName::allCases = {
    getStatus, setSession, stopSession, setBatteryThreshold, setLaunchAtLogin, setLanguage};

}  // namespace orvane
