// Failures and delays that the app plays on purpose, set by command-line
// flags, so that tests of the helper meet a slow, silent or misbehaving app.
// Fixed at start; read by every connection.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string_view>

namespace orvane::app {

// Where a fault applies: the reply to a handshake step or a request, or a
// message that the app sends on its own.
enum class FaultStep { hello, proof, perform, subscribe, event, close };

std::optional<FaultStep> faultStepNamed(std::string_view name);

struct ScriptedFaults {
  // --delay-replies <ms>: every reply (hello, proof, perform, subscribe) goes out this late.
  std::chrono::milliseconds replyDelay{0};
  // --no-reply <step>: hello, proof, perform or subscribe is never answered.
  std::set<FaultStep> noReply;
  // --error-and-payload <step>: the reply carries its value and an error.
  std::set<FaultStep> errorAndPayload;
  // --malformed <step>: what the app sends there fails the helper's checks.
  std::set<FaultStep> malformed;

  bool has(const std::set<FaultStep>& faults, FaultStep step) const { return faults.contains(step); }
};

}  // namespace orvane::app
