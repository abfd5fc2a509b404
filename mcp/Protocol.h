// Protocol revisions the MCP server library speaks. Read by the server's
// initialisation and by anyone who reports the newest revision.
#pragma once

#include <array>
#include <string_view>

namespace orvane::mcp {

inline constexpr std::string_view latestProtocolVersion = "2025-11-25";

inline constexpr std::array<std::string_view, 4> supportedProtocolVersions = {
    "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

}  // namespace orvane::mcp
