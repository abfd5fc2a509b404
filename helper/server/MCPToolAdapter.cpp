#include "helper/server/MCPToolAdapter.h"

#include <exception>
#include <utility>

#include <asio/defer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "helper/app-link/MCPXPCClientError.h"
#include "helper/runtime/MCPHelperRuntime.h"
#include "helper/server/MCPAdapterError.h"
#include "platform/support/BoundedJson.h"
#include "platform/support/Cancellation.h"
#include "platform/support/JsonText.h"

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

constexpr const char* kDefaultDisplayText = "Orvane updated.";

// The request payload: the arguments as the MCP library decoded them, written
// afresh by the helper's own encoder, data values as their data URLs.
Data payloadJSON(const std::optional<mcp::Value>& arguments) {
  const std::string text = support::encodeJsonText(mcp::encodingDataURLs(arguments.value_or(mcp::Value::object())));
  return Data(text.begin(), text.end());
}

// The reply as a JSON value, parsed within the nesting bound. A deeper reply
// is the app's malformed answer, as the XPC client's own checks treat it; a
// reply that is not JSON is one that does not decode.
mcp::Value replyDocument(const Data& reply) {
  try {
    return support::parseBoundedJson(reply);
  } catch (const support::BoundedJsonError& error) {
    if (error.kind() == support::BoundedJsonError::Case::nestedTooDeeply) throw MCPXPCClientError::protocolViolation();
    throw;
  }
}

}  // namespace

asio::awaitable<mcp::CallTool::Result> MCPToolAdapter::handleToolCall(mcp::CallTool::Parameters parameters,
                                                                      std::shared_ptr<MCPHelperRuntime> runtime,
                                                                      std::stop_token cancellation) {
  std::exception_ptr failure;
  try {
    // Yield once, so that a cancellation that follows the request closely is
    // seen before anything is sent. Deferred: the work queued before it runs
    // first, and this thread picks the call up again without waking another.
    auto executor = co_await asio::this_coro::executor;
    auto yielded = asio::defer(executor, asio::use_awaitable);
    co_await std::move(yielded);
    support::throwIfCancelled(cancellation);
    if (!toolName(parameters.name)) {
      throw MCPAdapterError(MCPErrorCode::invalidArgument, "Unknown Orvane tool.", false);
    }
    auto pending = runtime->request(parameters.name, payloadJSON(parameters.arguments), cancellation);
    const Data reply = co_await std::move(pending);
    support::throwIfCancelled(cancellation);
    // The reply parsed once: its text is read from the document as parsed,
    // which is what parsing it again for the text would give; then, as the
    // MCP library's JSON value, its data URLs become data values.
    const mcp::Value document = replyDocument(reply);
    std::string text = displayText(document);
    mcp::Value structuredContent = mcp::decodingDataURLs(document);
    co_return mcp::CallTool::Result{.content = {mcp::Content{std::move(text)}},
                                    .structuredContent = std::move(structuredContent),
                                    .isError = false};
  } catch (const support::CancellationError&) {
    throw support::CancellationError();
  } catch (...) {
    failure = std::current_exception();
  }
  const MCPAdapterError mapped(failure);
  mapped.report();
  mcp::Value document = errorDocument(mapped.code(), mapped.message(), mapped.retryable());
  co_return mcp::CallTool::Result{
      .content = {mcp::Content{mapped.message()}}, .structuredContent = std::move(document), .isError = true};
}

std::optional<MCPToolName> MCPToolAdapter::toolName(std::string_view name) { return MCPToolName::fromRawValue(name); }

std::string MCPToolAdapter::displayText(const Data& reply) {
  // Parsed on its own, as the platform's parser does: only an object or an
  // array is a document here; one nested past the bound is none.
  return displayText(support::tryParseBoundedJson(reply).value_or(mcp::Value()));
}

std::string MCPToolAdapter::displayText(const mcp::Value& document) {
  if (!document.is_object()) return kDefaultDisplayText;
  const auto found = document.find("displayText");
  if (found == document.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return kDefaultDisplayText;
  }
  return found->get<std::string>();
}

mcp::ListTools::Result MCPToolAdapter::toolListResult() {
  return mcp::ListTools::Result{.tools = tools(), .nextCursor = std::nullopt};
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
