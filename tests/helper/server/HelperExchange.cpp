/*
 * Drives a HelperProcess as an MCP client, one request at a time: ask writes a JSON-RPC request
 * and parses the next output line as its answer, so a notification printed first would be taken
 * for the answer. initialize uses ask for the handshake, then sends the initialized notification.
 */
#include "tests/helper/server/HelperExchange.h"

#include <stdexcept>
#include <utility>

namespace orvane::testing {

using nlohmann::json;

json ask(HelperProcess& helper, int id, const std::string& method, json params) {
  json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Null params leaves the member out instead of sending null.
  if (!params.is_null()) message["params"] = std::move(params);
  helper.send(message.dump());
  const auto line = helper.readLine();
  if (!line) throw std::runtime_error("the helper's output ended");
  return json::parse(*line);
}

void initialize(HelperProcess& helper) {
  ask(helper, 0, "initialize",
      {{"protocolVersion", "2025-06-18"},
       {"capabilities", json::object()},
       {"clientInfo", {{"name", "test-client"}, {"version", "1.0"}}}});
  helper.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

std::string toolErrorCode(const json& answer) {
  const json& result = answer.at("result");
  if (!result.value("isError", false)) return "";
  return result.at("structuredContent").at("error").at("code");
}

}  // namespace orvane::testing
