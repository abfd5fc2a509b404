/*
 * Turns lines of text into JSON-RPC messages and messages back into one line of text. parseLine
 * refuses over-deep or over-large input before any value is built. classify sorts a parsed object
 * into request, notification, response or invalid, and the builders assemble the outgoing shapes.
 * encode writes every outgoing message in one compact form, and encodeResultResponse splices an
 * already encoded result into that same form without parsing it again.
 */
#include "mcp/JsonRpc.h"

#include <utility>

namespace orvane::mcp::jsonrpc {
namespace {

// Only strings and integers count as ids; null, floats, booleans and structures do not.
bool isValidId(const Value& id) { return id.is_string() || id.is_number_integer(); }

// Walks arrays and objects depth-first and stops at the first binary value, so encode converts
// only the messages that hold one.
bool containsBinary(const Value& value) {
  switch (value.type()) {
    case Value::value_t::binary:
      return true;
    case Value::value_t::array:
    case Value::value_t::object:
      for (const auto& element : value) {
        if (containsBinary(element)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

std::optional<Value> parseLine(std::string_view line) {
  // Neither a value nested past the bound nor a batch past its size is ever built.
  if (!support::jsonNestingWithinBound(line, maxBatchMembers)) return std::nullopt;
  return support::tryParseBoundedJson(line);
}

IncomingMessage classify(const Value& message) {
  IncomingMessage incoming;
  if (!message.is_object()) return incoming;

  const auto id = message.find("id");
  const bool hasId = id != message.end();
  // The id is taken before the version is checked, so even a message that is not JSON-RPC 2.0 can
  // be answered under its own id.
  if (hasId && isValidId(*id)) incoming.id = *id;

  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return incoming;

  const auto method = message.find("method");
  if (method == message.end()) {
    // A response from the client: the server sends no requests, so it only
    // needs to be recognised (and never answered).
    const bool hasResult = message.contains("result");
    const bool hasError = message.contains("error");
    // A response needs an id that is valid or null, and exactly one of result and error;
    // {"id":1,"result":1,"error":{}} stays invalid.
    if (hasId && (isValidId(*id) || id->is_null()) && hasResult != hasError) {
      incoming.kind = IncomingMessage::Kind::response;
    }
    return incoming;
  }
  if (!method->is_string()) return incoming;
  // A present but unusable id, such as null or 1.5, makes the message invalid rather than a
  // notification.
  if (hasId && !isValidId(*id)) return incoming;

  const auto params = message.find("params");
  // Null params count as absent; a scalar such as "params": 3 makes the message invalid.
  if (params != message.end() && !params->is_null()) {
    if (!params->is_object() && !params->is_array()) return incoming;
    incoming.params = *params;
  }
  incoming.method = method->get<std::string>();
  incoming.kind = hasId ? IncomingMessage::Kind::request : IncomingMessage::Kind::notification;
  return incoming;
}

Value resultResponse(const Value& id, Value result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Value errorResponse(const Value& id, const Error& error) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", error.toJson()}};
}

Value notification(std::string_view method, Value params) {
  Value message = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  return message;
}

Error invalidMessageError() { return Error::parseError("Invalid message format"); }

std::string encode(const Value& message) {
  // No indentation, non-ASCII bytes kept as they are, and bad UTF-8 replaced rather than thrown.
  constexpr auto replace = Value::error_handler_t::replace;
  if (containsBinary(message)) return encodingDataURLs(message).dump(-1, ' ', false, replace);
  return message.dump(-1, ' ', false, replace);
}

std::string encodeResultResponse(const Value& id, std::string_view result) {
  // Members in the order encode() writes them: sorted by key.
  constexpr std::string_view head = R"({"id":)";
  constexpr std::string_view middle = R"(,"jsonrpc":"2.0","result":)";
  const std::string idText = encode(id);
  std::string text;
  text.reserve(head.size() + idText.size() + middle.size() + result.size() + 1);
  text.append(head).append(idText).append(middle).append(result).push_back('}');
  return text;
}

}  // namespace orvane::mcp::jsonrpc
