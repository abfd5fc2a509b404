#include "helper/server/MCPToolAdapter.h"

namespace orvane {
namespace {

std::string_view description(MCPToolName tool) {
  switch (tool) {
    case MCPToolName::getStatus: return "Read the current Orvane status.";
    case MCPToolName::setSession: return "Start or update a Orvane wake session.";
    case MCPToolName::stopSession: return "Stop the current Orvane wake session.";
    case MCPToolName::setBatteryThreshold: return "Set the low-battery safety threshold.";
    case MCPToolName::setLaunchAtLogin: return "Enable or disable Launch at Login.";
    case MCPToolName::setLanguage: return "Change the Orvane interface language.";
  }
  return {};
}

mcp::Value stringEnumSchema(std::vector<std::string> values) {
  return {{"type", "string"}, {"enum", std::move(values)}};
}

}  // namespace

asio::awaitable<mcp::ListTools::Result> MCPToolAdapter::toolList(mcp::ListTools::Parameters) {
  co_return mcp::ListTools::Result{.tools = tools(), .nextCursor = std::nullopt};
}

const std::vector<mcp::Tool>& MCPToolAdapter::tools() {
  static const std::vector<mcp::Tool> catalogue = [] {
    std::vector<mcp::Tool> list;
    for (MCPToolName tool : MCPToolName::allCases) {
      mcp::Tool entry;
      entry.name = std::string(tool.rawValue());
      entry.description = std::string(description(tool));
      entry.inputSchema = inputSchema(tool);
      list.push_back(std::move(entry));
    }
    return list;
  }();
  return catalogue;
}

const mcp::Value& MCPToolAdapter::requestIdSchema() {
  static const mcp::Value schema = {{"type", "string"}, {"minLength", 1}, {"maxLength", 128}};
  return schema;
}

mcp::Value MCPToolAdapter::inputSchema(MCPToolName tool) {
  switch (tool) {
    case MCPToolName::getStatus:
      return objectSchema(mcp::Value::object(), mcp::Value::array());
    case MCPToolName::setSession:
      return objectSchema(
          {{"mode", stringEnumSchema({"system", "display"})},
           {"duration",
            stringEnumSchema({"minutes30", "hours1", "hours2", "hours4", "hours8", "indefinite"})},
           {"requestId", requestIdSchema()}},
          {"mode", "duration"});
    case MCPToolName::stopSession:
      return objectSchema({{"requestId", requestIdSchema()}}, mcp::Value::array());
    case MCPToolName::setBatteryThreshold:
      return objectSchema(
          {{"percent", {{"type", "integer"}, {"minimum", 10}, {"maximum", 30}}},
           {"requestId", requestIdSchema()}},
          {"percent"});
    case MCPToolName::setLaunchAtLogin:
      return objectSchema({{"enabled", {{"type", "boolean"}}}, {"requestId", requestIdSchema()}},
                          {"enabled"});
    case MCPToolName::setLanguage:
      return objectSchema(
          {{"language",
            stringEnumSchema({"system", "ru", "en", "de", "fr", "zh-Hans", "ja", "ko", "es"})},
           {"requestId", requestIdSchema()}},
          {"language"});
  }
  return objectSchema(mcp::Value::object(), mcp::Value::array());
}

mcp::Value MCPToolAdapter::objectSchema(mcp::Value properties, mcp::Value required) {
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", std::move(required)},
          {"additionalProperties", false}};
}

mcp::Value MCPToolAdapter::errorDocument(MCPErrorCode code, const std::string& message,
                                         bool retryable) {
  return {{"schemaVersion", 1},
          {"error", {{"code", std::string(code.rawValue())}, {"message", message}, {"retryable", retryable}}}};
}

}  // namespace orvane
