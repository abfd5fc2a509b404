// Names that the broker and its peers must agree on. Read by the helper's
// broker client and the app; the broker listens under its own bundle's
// identifier, which carries the same string.
#pragma once

#include <string_view>

namespace orvane::MCPBrokerConstants {

// The service name by which peers open their connection to the broker.
inline constexpr std::string_view serviceName = "com.halvik.orvane.mcp-broker";

}  // namespace orvane::MCPBrokerConstants
