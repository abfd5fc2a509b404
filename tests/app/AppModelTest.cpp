// The stand-in app's status model: what each tool changes, which arguments
// are refused, and the activity read.
#include "app/AppModel.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using nlohmann::json;

// Hands the payload's bytes to the model unchanged, as a byte span, and always as client
// "client-1", which the activity test checks in its entries.
AppModel::Outcome run(AppModel& model, const std::string& action, const std::string& payload) {
  return model.handle(action, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
                      "client-1");
}

TEST(AppModelTest, EachToolChangesItsPartOfTheStatus) {
  // The steps run in order on one model, each seeing the state the earlier ones left: repeating
  // set_session with the same mode and duration, or stopping a session already stopped, must
  // report no change.
  const struct {
    const char* action;
    const char* payload;
    json status;  // the members expected after the call
    bool changed;
  } steps[] = {
      {"orvane_get_status", "{}", {{"session", {{"active", false}}}, {"batteryThreshold", 20}}, false},
      {"orvane_set_session", R"({"mode":"display","duration":"hours2"})",
       {{"session", {{"active", true}, {"mode", "display"}, {"duration", "hours2"}}}}, true},
      {"orvane_set_session", R"({"mode":"display","duration":"hours2","requestId":"again"})",
       {{"session", {{"active", true}, {"mode", "display"}, {"duration", "hours2"}}}}, false},
      {"orvane_stop_session", R"({"requestId":"r-1"})", {{"session", {{"active", false}}}}, true},
      {"orvane_stop_session", "{}", {{"session", {{"active", false}}}}, false},
      {"orvane_set_battery_threshold", R"({"percent":10})", {{"batteryThreshold", 10}}, true},
      {"orvane_set_battery_threshold", R"({"percent":30})", {{"batteryThreshold", 30}}, true},
      {"orvane_set_launch_at_login", R"({"enabled":true})", {{"launchAtLogin", true}}, true},
      {"orvane_set_language", R"({"language":"zh-Hans"})", {{"language", "zh-Hans"}}, true},
  };
  AppModel model;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.action) + " " + step.payload);
    const auto outcome = run(model, step.action, step.payload);
    const auto* reply = std::get_if<AppModel::Reply>(&outcome);
    // Stops this step when the model refused, and shows the model's message.
    ASSERT_NE(reply, nullptr) << std::get<AppModel::Failure>(outcome).message;
    EXPECT_EQ(reply->statusChanged, step.changed);
    EXPECT_TRUE(reply->payload["displayText"].is_string());
    // Each reply carries the model's whole status document as it stands after the call.
    EXPECT_EQ(reply->payload["status"], model.statusDocument());
    for (const auto& [key, value] : step.status.items()) {
      // Session members are checked one by one, so members of the session that a step does not
      // list are not compared; every other key must match whole.
      if (key == "session") {
        for (const auto& [member, expected] : value.items()) EXPECT_EQ(reply->payload["status"][key][member], expected);
      } else {
        EXPECT_EQ(reply->payload["status"][key], value) << key;
      }
    }
    const json arguments = json::parse(step.payload);
    // A requestId in the arguments must be echoed in the reply; without one, both sides fall back
    // to a null json, so the reply must then carry none either.
    EXPECT_EQ(reply->payload.value("requestId", json()), arguments.value("requestId", json()));
  }
  // Reading the status resource gives the same document that the tool replies carry.
  const auto status = run(model, "read:orvane://status", "{}");
  EXPECT_EQ(std::get<AppModel::Reply>(status).payload, model.statusDocument());
}

TEST(AppModelTest, BadArgumentsAreRefusedAndChangeNothing) {
  // The cases cover missing required members, enum values in the wrong case or out of their set, a
  // percent out of range, fractional or a string, wrong member types, unknown members, an empty or
  // 129-character requestId, payloads that are not one JSON object, unknown or upper-case action
  // names, and an unknown resource.
  const struct {
    std::string action;
    std::string payload;
  } cases[] = {
      {"orvane_set_session", R"({"mode":"system"})"},
      {"orvane_set_session", R"({"duration":"hours1"})"},
      {"orvane_set_session", R"({"mode":"turbo","duration":"hours1"})"},
      {"orvane_set_session", R"({"mode":"System","duration":"hours1"})"},
      {"orvane_set_session", R"({"mode":"system","duration":"hours3"})"},
      {"orvane_set_session", R"({"mode":"system","duration":"hours1","extra":1})"},
      {"orvane_set_battery_threshold", R"({"percent":9})"},
      {"orvane_set_battery_threshold", R"({"percent":31})"},
      {"orvane_set_battery_threshold", R"({"percent":20.5})"},
      {"orvane_set_battery_threshold", R"({"percent":"20"})"},
      {"orvane_set_battery_threshold", R"({})"},
      {"orvane_set_launch_at_login", R"({"enabled":"yes"})"},
      {"orvane_set_launch_at_login", R"({"enabled":null})"},
      {"orvane_set_language", R"({"language":"xx"})"},
      {"orvane_set_language", R"({"language":"de","requestId":""})"},
      {"orvane_set_language", R"({"language":"de","requestId":")" + std::string(129, 'r') + "\"}"},
      {"orvane_get_status", R"({"requestId":"r"})"},
      {"orvane_stop_session", R"({"mode":"system"})"},
      {"orvane_set_language", R"(["language","de"])"},
      {"orvane_set_language", "not json"},
      {"orvane_set_language", std::string(R"({"language":"de"})") + '\0' + "garbage"},
      {"orvane_set_language", ""},
      {"orvane_unknown", "{}"},
      {"ORVANE_GET_STATUS", "{}"},
      {"read:orvane://capabilities", "{}"},
  };
  AppModel model;
  const json before = model.statusDocument();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.payload);
    const auto outcome = run(model, c.action, c.payload);
    const auto* failure = std::get_if<AppModel::Failure>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->code, MCPErrorCode::invalidArgument);
    EXPECT_FALSE(failure->message.empty());
    // Every refusal must leave the status exactly as it was before the first case ran.
    EXPECT_EQ(model.statusDocument(), before);
  }
  // A requestId counts characters, not bytes: 128 of them in 256 bytes pass.
  std::string wide;
  for (int i = 0; i < 128; ++i) wide += "\u00e9";
  EXPECT_TRUE(std::holds_alternative<AppModel::Reply>(
      run(model, "orvane_set_language", R"({"language":"de","requestId":")" + wide + "\"}")));
}

TEST(AppModelTest, ActivityKeepsTheLatestChangesOnly) {
  AppModel model;
  // Five changes beyond the capacity, alternating true and false so that consecutive calls never
  // repeat the value.
  const std::size_t changes = AppModel::kActivityCapacity + 5;
  for (std::size_t i = 0; i < changes; ++i) {
    run(model, "orvane_set_launch_at_login", i % 2 ? R"({"enabled":false})" : R"({"enabled":true})");
  }
  // A get_status that changes nothing, run last: the newest entry must still be the
  // launch-at-login change, so calls like this one are not recorded.
  run(model, "orvane_get_status", "{}");
  const auto activity = std::get<AppModel::Reply>(run(model, "read:orvane://activity", "{}")).payload;
  // The log holds only kActivityCapacity entries, and its newest entry is the last one.
  ASSERT_EQ(activity["entries"].size(), AppModel::kActivityCapacity);
  EXPECT_EQ(activity["entries"].back()["action"], "orvane_set_launch_at_login");
  EXPECT_EQ(activity["entries"].back()["clientIdentifier"], "client-1");
  EXPECT_EQ(activity["entries"].back()["displayText"], "Launch at Login enabled.");
}

}  // namespace
}  // namespace orvane::app
