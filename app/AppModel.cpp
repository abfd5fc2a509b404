#include "app/AppModel.h"

#include <ctime>
#include <initializer_list>

#include "core/MCPResourceURI.h"
#include "core/MCPToolName.h"
#include "platform/support/BoundedJson.h"

namespace orvane::app {
namespace {

using nlohmann::json;

// Actions starting with this prefix read a resource; the rest of the action is the resource's raw
// URI.
constexpr std::string_view kReadPrefix = "read:";
// The allowed values, used both to check the arguments and, joined, to list the choices in error
// messages.
const std::initializer_list<std::string_view> kModes = {"system", "display"};
const std::initializer_list<std::string_view> kDurations = {"minutes30", "hours1", "hours2",
                                                                "hours4",    "hours8", "indefinite"};
const std::initializer_list<std::string_view> kLanguages = {"system", "ru", "en", "de", "fr",
                                                                "zh-Hans", "ja", "ko", "es"};
// Battery threshold bounds in percent, both inclusive.
constexpr int kMinimumThreshold = 10;
constexpr int kMaximumThreshold = 30;
// Counted in UTF-8 code points, not bytes.
constexpr std::size_t kMaximumRequestIdCharacters = 128;

// Formats as UTC, with whole seconds and a Z suffix; the 32-byte buffer holds the 20 characters
// with room to spare.
std::string isoTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // The time is converted with gmtime_r, so the string does not depend on the local time zone.
  return text;
}

std::string joined(std::initializer_list<std::string_view> words) {
  std::string text;
  // Example: {"system", "display"} gives "system, display"; an empty list gives "".
  for (const auto word : words) text += (text.empty() ? "" : ", ") + std::string(word);
  return text;
}

// An argument that fails its check; becomes an INVALID_ARGUMENT failure.
struct InvalidArgument {
  std::string message;
};

// The tool's arguments: a JSON object holding only the named members.
class Arguments {
 public:
  // Checks only that no unknown member is present; whether the required ones are there is checked
  // when each is read.
  Arguments(const json& object, std::string_view tool, std::initializer_list<std::string_view> allowed)
      : object_(object) {
    for (const auto& [key, value] : object_.items()) {
      // requestId is accepted by every tool except getStatus.
      bool known = key == "requestId" && tool != MCPToolName(MCPToolName::getStatus).rawValue();
      for (const auto name : allowed) known = known || key == name;
      if (!known) {
        // Example: an unknown key for a tool allowing mode and duration gives "<tool> accepts
        // mode, duration, requestId."; for getStatus it gives "<tool> accepts no arguments.".
        std::string accepted = joined(allowed);
        if (tool != MCPToolName(MCPToolName::getStatus).rawValue()) {
          accepted += (accepted.empty() ? "" : ", ") + std::string("requestId");
        }
        throw InvalidArgument{std::string(tool) + " accepts " + (accepted.empty() ? "no arguments" : accepted) + "."};
      }
    }
  }

  // Returns the matching entry from the list; a value that is missing, not a string or not in the
  // list throws InvalidArgument.
  std::string oneOf(const char* name, std::initializer_list<std::string_view> values) const {
    const auto it = object_.find(name);
    if (it == object_.end()) throw InvalidArgument{std::string(name) + " is required."};
    if (it->is_string()) {
      for (const auto value : values) {
        if (it->get_ref<const std::string&>() == value) return std::string(value);
      }
    }
    // Non-string values also land here, so the message is the same for a wrong type and a wrong
    // value.
    throw InvalidArgument{std::string(name) + " must be one of " + joined(values) + "."};
  }

  bool boolean(const char* name) const {
    const auto it = object_.find(name);
    if (it == object_.end()) throw InvalidArgument{std::string(name) + " is required."};
    if (!it->is_boolean()) throw InvalidArgument{std::string(name) + " must be true or false."};
    return it->get<bool>();
  }

  // Only JSON integers pass; 20.0 or "20" are refused even though their value is in range.
  int integerIn(const char* name, int minimum, int maximum) const {
    const auto it = object_.find(name);
    if (it == object_.end()) throw InvalidArgument{std::string(name) + " is required."};
    const bool inRange = (it->is_number_integer() && it->get<std::int64_t>() >= minimum &&
                          it->get<std::int64_t>() <= maximum);
    if (!inRange) {
      throw InvalidArgument{std::string(name) + " must be an integer from " + std::to_string(minimum) + " to " +
                            std::to_string(maximum) + "."};
    }
    // The cast cannot lose data, since the value lies between two int bounds.
    return static_cast<int>(it->get<std::int64_t>());
  }

  // The optional requestId, echoed in the reply.
  std::optional<std::string> requestId() const {
    // Absent is fine; present but invalid throws rather than being ignored.
    const auto it = object_.find("requestId");
    if (it == object_.end()) return std::nullopt;
    if (it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      std::size_t characters = 0;
      // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is two bytes but counts
      // as one character.
      for (const char byte : text) characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
      if (characters >= 1 && characters <= kMaximumRequestIdCharacters) return text;
    }
    throw InvalidArgument{"requestId must be a string of 1 to 128 characters."};
  }

 private:
  // A reference, so an Arguments must not outlive the payload it was built from, as in handle
  // where both live in one scope.
  const json& object_;
};

}  // namespace

AppModel::Outcome AppModel::handle(std::string_view action, std::span<const std::uint8_t> payloadJSON,
                                   std::string_view clientIdentifier) {
  json payload;
  try {
    // Only a too-deep nesting gets its own message; any other parse error leaves payload null,
    // which the object check below reports.
    payload = support::parseBoundedJson(payloadJSON);
  } catch (const support::BoundedJsonError& error) {
    if (error.kind() == support::BoundedJsonError::Case::nestedTooDeeply) {
      return Failure{MCPErrorCode::invalidArgument, "The arguments are nested too deeply."};
    }
  }
  // An empty payload also parses to a non-object, so every action, even one without arguments,
  // needs at least {}.
  if (!payload.is_object()) return Failure{MCPErrorCode::invalidArgument, "The arguments must be a JSON object."};

  // Read actions ignore the payload's members; only its being an object is checked.
  if (action.starts_with(kReadPrefix)) {
    const auto resource = MCPResourceURI::fromRawValue(action.substr(kReadPrefix.size()));
    if (resource == MCPResourceURI::status) return Reply{statusDocument()};
    if (resource == MCPResourceURI::activity) return Reply{activityDocument()};
    // Any other resource, and an unknown URI, is refused.
    return Failure{MCPErrorCode::invalidArgument, "Only orvane://status and orvane://activity can be read."};
  }
  // An unknown tool name gives no tool and is refused.
  const auto tool = MCPToolName::fromRawValue(action);
  if (!tool) return Failure{MCPErrorCode::invalidArgument, "Unknown Orvane action."};

  try {
    std::string displayText;
    std::optional<std::string> requestId;
    bool changed = false;
    switch (*tool) {
      case MCPToolName::getStatus: {
        // Built only to refuse unknown members; getStatus reads no arguments.
        Arguments arguments(payload, action, {});
        // getStatus never changes state, so it is never recorded.
        displayText = session_ ? "Wake session on (" + session_->mode + ", " + session_->duration + ")."
                               : "No wake session is running.";
        break;
      }
      case MCPToolName::setSession: {
        Arguments arguments(payload, action, {"mode", "duration"});
        // All arguments are read before any state changes, so a bad argument leaves the model
        // untouched.
        Session next{arguments.oneOf("mode", kModes), arguments.oneOf("duration", kDurations),
                     std::chrono::system_clock::now()};
        requestId = arguments.requestId();
        displayText = std::string(session_ ? "Wake session updated" : "Wake session started") + " (" + next.mode +
                      ", " + next.duration + ").";
        // Setting the same mode and duration is not a change, and the session's start time is
        // kept.
        changed = !session_ || session_->mode != next.mode || session_->duration != next.duration;
        if (session_ && !changed) next.startedAt = session_->startedAt;
        session_ = std::move(next);
        break;
      }
      case MCPToolName::stopSession: {
        Arguments arguments(payload, action, {});
        requestId = arguments.requestId();
        // Stopping when no session runs succeeds but records nothing.
        changed = session_.has_value();
        displayText = changed ? "Wake session stopped." : "No wake session was running.";
        session_.reset();
        break;
      }
      case MCPToolName::setBatteryThreshold: {
        Arguments arguments(payload, action, {"percent"});
        const int percent = arguments.integerIn("percent", kMinimumThreshold, kMaximumThreshold);
        requestId = arguments.requestId();
        // The previous value is compared first; a repeat of the same percent is not recorded.
        changed = percent != batteryThreshold_;
        batteryThreshold_ = percent;
        displayText = "Battery threshold set to " + std::to_string(percent) + "%.";
        break;
      }
      case MCPToolName::setLaunchAtLogin: {
        Arguments arguments(payload, action, {"enabled"});
        const bool enabled = arguments.boolean("enabled");
        requestId = arguments.requestId();
        changed = enabled != launchAtLogin_;
        launchAtLogin_ = enabled;
        displayText = enabled ? "Launch at Login enabled." : "Launch at Login disabled.";
        break;
      }
      case MCPToolName::setLanguage: {
        Arguments arguments(payload, action, {"language"});
        std::string language = arguments.oneOf("language", kLanguages);
        requestId = arguments.requestId();
        changed = language != language_;
        language_ = std::move(language);
        displayText = "Language set to " + language_ + ".";
        break;
      }
    }
    // Every tool reply carries the status after the change.
    json reply = {{"displayText", displayText}, {"status", statusDocument()}};
    if (requestId) reply["requestId"] = *requestId;
    // Only changes reach the activity log, each with the client's identifier from the
    // authenticated connection.
    if (changed) recordActivity(action, clientIdentifier, displayText);
    // The changed flag goes back to the caller with the reply.
    return Reply{std::move(reply), changed};
  } catch (const InvalidArgument& invalid) {
    return Failure{MCPErrorCode::invalidArgument, invalid.message};
  }
}

json AppModel::statusDocument() const {
  // When no session runs, the session object holds only active: false.
  json session = {{"active", session_.has_value()}};
  if (session_) {
    session["mode"] = session_->mode;
    session["duration"] = session_->duration;
    session["startedAt"] = isoTime(session_->startedAt);
  }
  // The status document's own schemaVersion is fixed at 1.
  return {{"schemaVersion", 1},
          {"session", std::move(session)},
          {"batteryThreshold", batteryThreshold_},
          {"launchAtLogin", launchAtLogin_},
          {"language", language_}};
}

json AppModel::activityDocument() const {
  json entries = json::array();
  for (const auto& entry : activity_) {
    entries.push_back({{"at", isoTime(entry.at)},
                       {"action", entry.action},
                       {"clientIdentifier", entry.clientIdentifier},
                       {"displayText", entry.displayText}});
  }
  return {{"schemaVersion", 1}, {"entries", std::move(entries)}};
}

void AppModel::recordActivity(std::string_view action, std::string_view clientIdentifier,
                              const std::string& displayText) {
  // At capacity the oldest entry is dropped first, so the log keeps the most recent entries in
  // order.
  if (activity_.size() == kActivityCapacity) activity_.pop_front();
  activity_.push_back({std::chrono::system_clock::now(), std::string(action), std::string(clientIdentifier),
                       displayText});
}

}  // namespace orvane::app
