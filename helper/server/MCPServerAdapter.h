// The one place where the helper's MCP server is configured: its name,
// title, version, instructions, capabilities, strict initialisation and
// request handlers. Used by the process entry; keeps no state.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "helper/runtime/MCPHelperRuntime.h"
#include "mcp/Server.h"
#include "platform/bundle/InfoDictionary.h"

namespace orvane {

class MCPServerAdapter {
 public:
  MCPServerAdapter() = delete;

  static constexpr const char* kName = "OrvaneMCP";
  static constexpr const char* kTitle = "Orvane";
  static constexpr const char* kInstructions =
      "Control the running Orvane app. Orvane is never launched automatically.";
  static constexpr const char* kVersionKey = "CFBundleShortVersionString";
  static constexpr const char* kFallbackVersion = "0.0.0";

  // The version that the server reports: CFBundleShortVersionString of the
  // helper's Info.plist, taken when the helper is built.
  static std::string serverVersion();
  // The same decision for any information dictionary: the value when it is a
  // string, else "0.0.0".
  static std::string serverVersion(const bundle::InfoDictionary& infoDictionary);

  // The configured server with every handler registered ("tools/list",
  // "tools/call", then the four resource methods), all of them sharing the
  // given runtime: the process owner's, over the app link module, or a
  // test's with another app behind it. Built on the shared concurrent
  // executor; never fails.
  static asio::awaitable<std::shared_ptr<mcp::Server>> makeServer(std::shared_ptr<MCPHelperRuntime> runtime);
};

}  // namespace orvane
