// The stand-in app's state that the six tools change and the two reads
// return, and the handling of one action with its JSON payload. Not
// thread-safe: StandInApp holds it under its lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/MCPErrorCode.h"

namespace orvane::app {

class AppModel {
 public:
  // Entries kept for "read:orvane://activity"; the oldest goes first.
  static constexpr std::size_t kActivityCapacity = 50;

  struct Failure {
    MCPErrorCode code;
    std::string message;
  };
  struct Reply {
    nlohmann::json payload;
    bool statusChanged = false;
  };
  using Outcome = std::variant<Reply, Failure>;

  // Carries out the action (a tool name or "read:" and a resource URI) with
  // its payload for the client. Bad arguments, an unknown action or a payload
  // that is not a JSON object fail with INVALID_ARGUMENT and change nothing.
  Outcome handle(std::string_view action, std::span<const std::uint8_t> payloadJSON,
                 std::string_view clientIdentifier);

  // The status document of events, reads and tool replies.
  nlohmann::json statusDocument() const;

 private:
  struct Session {
    std::string mode;
    std::string duration;
    std::chrono::system_clock::time_point startedAt;
  };
  struct ActivityEntry {
    std::chrono::system_clock::time_point at;
    std::string action;
    std::string clientIdentifier;
    std::string displayText;
  };

  nlohmann::json activityDocument() const;
  void recordActivity(std::string_view action, std::string_view clientIdentifier, const std::string& displayText);

  std::optional<Session> session_;
  int batteryThreshold_ = 20;
  bool launchAtLogin_ = false;
  std::string language_ = "system";
  std::deque<ActivityEntry> activity_;
};

}  // namespace orvane::app
