// The MCP exchange with a HelperProcess as a client drives it, one request
// and its answer at a time; for the process tests of OrvaneMCP.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tests/helper/server/HelperProcess.h"

namespace orvane::testing {

// Sends the request and returns its answer line parsed; throws
// std::runtime_error when the output ends first.
nlohmann::json ask(HelperProcess& helper, int id, const std::string& method, nlohmann::json params = nullptr);
// "initialize" (id 0), then "notifications/initialized".
void initialize(HelperProcess& helper);
// The code of a tool call's error answer ("" when the call succeeded).
std::string toolErrorCode(const nlohmann::json& answer);

}  // namespace orvane::testing
