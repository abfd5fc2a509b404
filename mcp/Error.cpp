/*
 * Implements the JSON-RPC error type. The constructor fixes the message once, as the kind's text
 * plus the detail, and the named factories only choose the kind. code() maps the kind to its
 * standard number, and toJson() builds the wire object from code, message and detail.
 */
#include "mcp/Error.h"

#include <utility>

namespace orvane::mcp {
namespace {

const char* kindText(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::parseError:
      return "Parse error: Invalid JSON";
    case Error::Kind::invalidRequest:
      return "Invalid Request";
    case Error::Kind::methodNotFound:
      return "Method not found";
    case Error::Kind::invalidParams:
      return "Invalid params";
    case Error::Kind::internalError:
      return "Internal error";
  }
  // Reached only for a Kind value outside the listed enumerators, such as one cast from an
  // integer; it is treated as an internal error.
  return "Internal error";
}

}  // namespace

Error::Error(Kind kind, std::optional<std::string> detail)
    : kind_(kind), detail_(std::move(detail)), message_(kindText(kind)) {
  // For example, invalidParams("x") gives "Invalid params: x", and with no detail the message is
  // just "Invalid params".
  if (detail_) message_ += ": " + *detail_;
}

Error Error::parseError(std::optional<std::string> detail) {
  return Error(Kind::parseError, std::move(detail));
}
Error Error::invalidRequest(std::optional<std::string> detail) {
  return Error(Kind::invalidRequest, std::move(detail));
}
Error Error::methodNotFound(std::optional<std::string> detail) {
  return Error(Kind::methodNotFound, std::move(detail));
}
Error Error::invalidParams(std::optional<std::string> detail) {
  return Error(Kind::invalidParams, std::move(detail));
}
Error Error::internalError(std::optional<std::string> detail) {
  return Error(Kind::internalError, std::move(detail));
}

int Error::code() const {
  switch (kind_) {
    case Kind::parseError:
      return -32700;
    case Kind::invalidRequest:
      return -32600;
    case Kind::methodNotFound:
      return -32601;
    case Kind::invalidParams:
      return -32602;
    case Kind::internalError:
      return -32603;
  }
  // Same fallback as kindText: an unlisted kind reports -32603.
  return -32603;
}

nlohmann::json Error::toJson() const {
  nlohmann::json object = {{"code", code()}, {"message", message_}};
  // The detail appears twice, inside the message and under data.detail, so a client can read it
  // without parsing the message.
  if (detail_) object["data"] = {{"detail", *detail_}};
  return object;
}

}  // namespace orvane::mcp
