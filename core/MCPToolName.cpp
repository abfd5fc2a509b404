/*
 * Maps each tool to its MCP name and back. Lookup walks the six cases in catalogue order and
 * returns the first exact match.
 */
#include "core/MCPToolName.h"

namespace orvane {

std::optional<MCPToolName> MCPToolName::fromRawValue(std::string_view rawValue) {
  for (MCPToolName name : allCases) {
    // Letter case counts, so "ORVANE_GET_STATUS" finds no tool.
    if (name.rawValue() == rawValue) return name;
  }
  return std::nullopt;
}

std::string_view MCPToolName::rawValue() const {
  switch (value_) {
    case getStatus: return "orvane_get_status";
    case setSession: return "orvane_set_session";
    case stopSession: return "orvane_stop_session";
    case setBatteryThreshold: return "orvane_set_battery_threshold";
    case setLaunchAtLogin: return "orvane_set_launch_at_login";
    case setLanguage: return "orvane_set_language";
  }
  return {};
}

}  // namespace orvane
