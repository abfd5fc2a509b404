// The helper's tool catalogue ("tools/list") and the error document that the
// tool and resource handlers return for a mapped failure. Stateless apart
// from two values built once per process; callable from any thread.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/MCPErrorCode.h"
#include "core/MCPToolName.h"
#include "mcp/Methods.h"
#include "mcp/Records.h"
#include "mcp/Value.h"

namespace orvane {

class MCPToolAdapter {
 public:
  MCPToolAdapter() = delete;

  // The "tools/list" handler: every tool in one page, no next cursor; the
  // parameters (a cursor) are ignored. Never fails.
  static asio::awaitable<mcp::ListTools::Result> toolList(mcp::ListTools::Parameters parameters);

  // The six tools in MCPToolName order with name, description and input
  // schema only; built on first use (thread-safe) and never changed.
  static const std::vector<mcp::Tool>& tools();
  // {"type": "string", "minLength": 1, "maxLength": 128}; built on first use.
  static const mcp::Value& requestIdSchema();

  // The input schema of one tool.
  static mcp::Value inputSchema(MCPToolName tool);
  // {"type": "object", "properties": properties, "required": required,
  //  "additionalProperties": false}.
  static mcp::Value objectSchema(mcp::Value properties, mcp::Value required);

  // {"schemaVersion": 1, "error": {"code", "message", "retryable"}}.
  static mcp::Value errorDocument(MCPErrorCode code, const std::string& message, bool retryable);
};

}  // namespace orvane
