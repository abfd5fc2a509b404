// The helper's tools: the catalogue ("tools/list"), the "tools/call" handler
// that forwards a call to the app, and the error document that the tool and
// resource handlers return for a mapped failure. Stateless apart from two
// values built once per process; callable from any thread.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/FoundationTypes.h"
#include "core/MCPErrorCode.h"
#include "core/MCPToolName.h"
#include "mcp/Methods.h"
#include "mcp/Records.h"
#include "mcp/Value.h"

namespace orvane {
class MCPHelperRuntime;
}

namespace orvane {

class MCPToolAdapter {
 public:
  MCPToolAdapter() = delete;

  // The "tools/list" result: every tool in one page, no next cursor, the same
  // for every call whatever the parameters (a cursor) say.
  static mcp::ListTools::Result toolListResult();

  // The "tools/call" handler: sends the arguments, freshly encoded, to the app
  // as a request whose action is the tool name, and answers the reply as
  // structured content with displayText() as its text. Every failure is
  // answered as an error result carrying the error document, with one
  // diagnostic line; a cancellation seen before the request is sent or once
  // the reply is back is thrown as support::CancellationError (no answer).
  static asio::awaitable<mcp::CallTool::Result> handleToolCall(mcp::CallTool::Parameters parameters,
                                                               std::shared_ptr<MCPHelperRuntime> runtime,
                                                               std::stop_token cancellation);

  // The tool of that exact name, or none.
  static std::optional<MCPToolName> toolName(std::string_view name);

  // The reply's top-level "displayText" when it is a non-empty string, else
  // "Orvane updated.".
  static std::string displayText(const Data& reply);
  // The same, of the reply already parsed (a parse failure: discarded).
  static std::string displayText(const mcp::Value& document);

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
