// JSON-RPC 2.0 messages as the server reads and writes them: parsing a line,
// classifying a message, building responses, and the one-line text form
// (sorted keys, "/" unescaped, data values as data URLs). Library-internal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/Error.h"
#include "mcp/Value.h"
#include "platform/support/BoundedJson.h"

namespace orvane::mcp::jsonrpc {

// Deeper texts are refused unread: nesting costs stack in every later step.
// The same bound as for every other peer's JSON.
inline constexpr int maxNestingDepth = support::maxJsonNestingDepth;
// Larger batches are refused unread, as a malformed message: each member
// costs a task and a share of one answer line.
inline constexpr std::size_t maxBatchMembers = 64;

// The JSON value of one line; none when it is not JSON, not UTF-8, nested
// too deeply or a batch of too many members.
std::optional<Value> parseLine(std::string_view line);

struct IncomingMessage {
  enum class Kind { request, notification, response, invalid };
  Kind kind = Kind::invalid;
  Value id;  // request: string or integer; invalid: the id when readable, else null
  std::string method;
  Value params;  // null when absent
};

// Classifies one message (a member of a batch or a whole line).
IncomingMessage classify(const Value& message);

Value resultResponse(const Value& id, Value result);
Value errorResponse(const Value& id, const Error& error);
Value notification(std::string_view method, Value params);

// The error answered for anything that is not a JSON-RPC message.
Error invalidMessageError();

// The text of one outgoing message, without the line feed. Never throws for
// ill-formed UTF-8 in strings: each bad sequence becomes U+FFFD.
std::string encode(const Value& message);

// The text of a result response whose result is already encoded: the same
// bytes as encode(resultResponse(id, result)) for the result that `result`
// encodes.
std::string encodeResultResponse(const Value& id, std::string_view result);

}  // namespace orvane::mcp::jsonrpc
