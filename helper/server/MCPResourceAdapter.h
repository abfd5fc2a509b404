// The helper's three resources: the list, "resources/read" (status and
// activity forwarded to the app, capabilities built here), and the status
// subscription with its update notifications. Stateless; the handlers are
// registered by the server set-up and run concurrently from any task.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/FoundationTypes.h"
#include "mcp/Methods.h"
#include "mcp/Records.h"
#include "mcp/Server.h"

namespace orvane {

class MCPHelperRuntime;

class MCPResourceAdapter {
 public:
  MCPResourceAdapter() = delete;

  static constexpr std::string_view kMimeType = "application/json";
  static constexpr std::string_view kUnknownResourceDetail = "Unknown Orvane resource URI.";
  static constexpr std::string_view kSubscriptionOnlyForStatusDetail = "Only orvane://status supports subscriptions.";
  // The error document's text when it cannot be encoded; it has no message.
  static constexpr std::string_view kFallbackErrorDocument =
      R"({"schemaVersion":1,"error":{"code":"INTERNAL_ERROR","retryable":false}})";

  // Registers "resources/list", "resources/read", "resources/subscribe" and
  // "resources/unsubscribe", in this order. The subscription's notifications
  // reach the server while it still exists.
  static void registerHandlers(const std::shared_ptr<mcp::Server>& server, std::shared_ptr<MCPHelperRuntime> runtime);

  // The three resources in MCPResourceURI order; built on first use
  // (thread-safe) and never changed.
  static const std::vector<mcp::Resource>& resources();

  // "resources/list": every resource in one page; the cursor is ignored.
  static asio::awaitable<mcp::ListResources::Result> list(mcp::ListResources::Parameters parameters);

  // "resources/read": one text content with the document of the URI, or the
  // error document of a failure on the way to the app. Throws mcp::Error
  // (invalid params) only for a URI that is none of the three.
  static asio::awaitable<mcp::ReadResource::Result> read(mcp::ReadResource::Parameters parameters,
                                                         std::shared_ptr<MCPHelperRuntime> runtime,
                                                         std::stop_token cancellation);

  // The app's documents as they came, or the error document's text.
  static asio::awaitable<Data> readStatus(std::shared_ptr<MCPHelperRuntime> runtime, std::stop_token cancellation);
  static asio::awaitable<Data> readActivity(std::shared_ptr<MCPHelperRuntime> runtime, std::stop_token cancellation);
  // Built here with a fresh availability probe; "{}" if it cannot be encoded.
  static asio::awaitable<Data> capabilitiesDocument(std::shared_ptr<MCPHelperRuntime> runtime);

  // Maps the error, writes its diagnostic line and returns the error
  // document's text.
  static Data errorDocumentText(const std::exception_ptr& error);

  // "resources/subscribe", for "orvane://status" only: each status event of
  // the app becomes one "notifications/resources/updated". A failure is
  // thrown as mcp::Error (internal error, detail "CODE: message").
  static asio::awaitable<mcp::Empty> subscribe(mcp::ResourceSubscribe::Parameters parameters,
                                               std::weak_ptr<mcp::Server> server,
                                               std::shared_ptr<MCPHelperRuntime> runtime, std::stop_token cancellation);

  // "resources/unsubscribe", for "orvane://status" only; never fails else.
  static asio::awaitable<mcp::Empty> unsubscribe(mcp::ResourceUnsubscribe::Parameters parameters,
                                                 std::shared_ptr<MCPHelperRuntime> runtime);

  // Sends one update notification for the URI from a task of its own and
  // returns at once; a failure to send is dropped.
  static void notifyStatusUpdated(std::weak_ptr<mcp::Server> server, std::string uri);

  // Maps the error, writes its diagnostic line and returns "CODE: message".
  static std::string internalError(const std::exception_ptr& error);
};

}  // namespace orvane
