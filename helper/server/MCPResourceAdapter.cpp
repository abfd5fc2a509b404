/*
 * Serves the MCP resource methods over the shared runtime: a fixed list of three resources, reads,
 * and subscribe and unsubscribe for status alone. Status and activity reads forward a request to
 * the app and return its document as it came. Capabilities are built here from the availability
 * probe. A failed forwarded read still answers, with a JSON error document as its text, while a
 * failed subscription answers with an MCP internal error carrying the mapped detail. Each status
 * event becomes a resource-updated notification, posted to the shared executor and sent only while
 * the server still lives.
 */
#include "helper/server/MCPResourceAdapter.h"

#include <asio/post.hpp>
#include <exception>
#include <utility>

#include "core/MCPResourceURI.h"
#include "core/MCPToolName.h"
#include "helper/runtime/MCPHelperRuntime.h"
#include "helper/server/MCPAdapterError.h"
#include "helper/server/MCPToolAdapter.h"
#include "mcp/Error.h"
#include "mcp/Protocol.h"
#include "platform/support/Executor.h"
#include "platform/support/JsonText.h"
#include "platform/support/Utf8.h"

namespace orvane {
namespace {

// The action names sent to the app for the two forwarded reads: "read:" followed by the resource's
// URI.
constexpr std::string_view kStatusAction = "read:orvane://status";
constexpr std::string_view kActivityAction = "read:orvane://activity";

// Just the text's bytes, with no terminator added; used for the "{}" payload and for encoded JSON.
Data bytesOf(std::string_view text) { return Data(text.begin(), text.end()); }

// One forwarded read: the app's document as it came, unparsed.
asio::awaitable<Data> forwardedRead(std::shared_ptr<MCPHelperRuntime> runtime, std::string_view action,
                                    std::stop_token cancellation) {
  // Any failure, cancellation included, is kept and turned into an error document below, so a
  // forwarded read never throws for the app's sake.
  std::exception_ptr failure;
  try {
    // The app gets an empty JSON object as the payload of every read.
    auto pending = runtime->request(std::string(action), bytesOf("{}"), std::move(cancellation));
    Data reply = co_await std::move(pending);
    co_return reply;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return MCPResourceAdapter::errorDocumentText(failure);
}

// Only the status URI takes subscribe and unsubscribe, compared as its exact string; any other URI
// is invalid params.
void requireStatusURI(const std::string& uri) {
  if (uri != MCPResourceURI(MCPResourceURI::status).rawValue()) {
    throw mcp::Error::invalidParams(std::string(MCPResourceAdapter::kSubscriptionOnlyForStatusDetail));
  }
}

}  // namespace

void MCPResourceAdapter::registerHandlers(const std::shared_ptr<mcp::Server>& server,
                                          std::shared_ptr<MCPHelperRuntime> runtime) {
  server->withMethodHandler<mcp::ListResources>(
      [](mcp::ListResources::Parameters parameters, mcp::RequestContext) { return list(std::move(parameters)); });
  server->withMethodHandler<mcp::ReadResource>(
      [runtime](mcp::ReadResource::Parameters parameters, mcp::RequestContext context) {
        // The request's stop token becomes the read's cancellation, so a client that cancels ends
        // the wait for the app.
        return read(std::move(parameters), runtime, std::move(context.stopToken));
      });
  // The server holds its handlers: a weak reference keeps them from holding it.
  server->withMethodHandler<mcp::ResourceSubscribe>(
      [runtime, weakServer = std::weak_ptr<mcp::Server>(server)](mcp::ResourceSubscribe::Parameters parameters,
                                                                 mcp::RequestContext context) {
        // The weak server goes into each status event handler, which can then notify without
        // keeping the server alive.
        return subscribe(std::move(parameters), weakServer, runtime, std::move(context.stopToken));
      });
  server->withMethodHandler<mcp::ResourceUnsubscribe>(
      [runtime](mcp::ResourceUnsubscribe::Parameters parameters, mcp::RequestContext) {
        // Unsubscribing takes no cancellation: the runtime's unsubscribe never fails and holds no
        // wait for the app.
        return unsubscribe(std::move(parameters), runtime);
      });
}

// Built once, on the first call, and then shared by every list: status, capabilities, activity, in
// that order.
const std::vector<mcp::Resource>& MCPResourceAdapter::resources() {
  static const std::vector<mcp::Resource> list = [] {
    auto entry = [](MCPResourceURI uri, std::string name, std::string description) {
      return mcp::Resource{.name = std::move(name),
                           .uri = std::string(uri.rawValue()),
                           .description = std::move(description),
                           .mimeType = std::string(kMimeType)};
    };
    return std::vector<mcp::Resource>{
        entry(MCPResourceURI::status, "Orvane status",
              "Current session, battery, language, and Launch at Login state."),
        entry(MCPResourceURI::capabilities, "Orvane capabilities",
              "Stable protocol capabilities and current app availability."),
        entry(MCPResourceURI::activity, "Orvane activity", "Bounded in-memory activity for the current app run."),
    };
  }();
  return list;
}

asio::awaitable<mcp::ListResources::Result> MCPResourceAdapter::list(mcp::ListResources::Parameters) {
  // No paging: every resource comes in the one page, with no cursor to follow.
  co_return mcp::ListResources::Result{.resources = resources(), .nextCursor = std::nullopt};
}

asio::awaitable<mcp::ReadResource::Result> MCPResourceAdapter::read(mcp::ReadResource::Parameters parameters,
                                                                    std::shared_ptr<MCPHelperRuntime> runtime,
                                                                    std::stop_token cancellation) {
  const auto uri = MCPResourceURI::fromRawValue(parameters.uri);
  // A URI that parses is one of the three cases below, so document is always set by the switch.
  if (!uri) throw mcp::Error::invalidParams(std::string(kUnknownResourceDetail));

  // Either the app's reply, the local capabilities document, or an error document made from a
  // failed forward.
  Data document;
  switch (*uri) {
    case MCPResourceURI::status: {
      auto pending = readStatus(std::move(runtime), std::move(cancellation));
      document = co_await std::move(pending);
      break;
    }
    case MCPResourceURI::capabilities: {
      auto pending = capabilitiesDocument(std::move(runtime));
      document = co_await std::move(pending);
      break;
    }
    case MCPResourceURI::activity: {
      auto pending = readActivity(std::move(runtime), std::move(cancellation));
      document = co_await std::move(pending);
      break;
    }
  }
  // The bytes are read as text; invalid UTF-8 is decoded lossily instead of failing the read.
  const std::string_view raw(reinterpret_cast<const char*>(document.data()), document.size());
  co_return mcp::ReadResource::Result{.contents = {mcp::ResourceContents{.uri = std::move(parameters.uri),
                                                                         .mimeType = std::string(kMimeType),
                                                                         .text = support::decodeUtf8Lossy(raw)}}};
}

asio::awaitable<Data> MCPResourceAdapter::readStatus(std::shared_ptr<MCPHelperRuntime> runtime,
                                                     std::stop_token cancellation) {
  return forwardedRead(std::move(runtime), kStatusAction, std::move(cancellation));
}

asio::awaitable<Data> MCPResourceAdapter::readActivity(std::shared_ptr<MCPHelperRuntime> runtime,
                                                       std::stop_token cancellation) {
  return forwardedRead(std::move(runtime), kActivityAction, std::move(cancellation));
}

asio::awaitable<Data> MCPResourceAdapter::capabilitiesDocument(std::shared_ptr<MCPHelperRuntime> runtime) {
  // Only the probe is asked; no connection or request to the app is made, so appAvailable tells
  // what the probe found at this read.
  auto probing = runtime->isAppAvailable();
  const bool appAvailable = co_await std::move(probing);

  mcp::Value tools = mcp::Value::array();
  // The tool and resource lists come from every case of their enums, so they follow any case added
  // there.
  for (MCPToolName tool : MCPToolName::allCases) tools.push_back(std::string(tool.rawValue()));
  mcp::Value resourceURIs = mcp::Value::array();
  for (MCPResourceURI uri : MCPResourceURI::allCases) resourceURIs.push_back(std::string(uri.rawValue()));
  const mcp::Value document = {
      {"schemaVersion", 1},           {"protocolVersion", std::string(mcp::latestProtocolVersion)},
      {"appAvailable", appAvailable}, {"statusSubscriptions", true},
      {"tools", std::move(tools)},    {"resources", std::move(resourceURIs)},
  };
  // Should encoding throw, the read still succeeds with an empty JSON object.
  try {
    co_return bytesOf(support::encodeJsonText(document));
  } catch (const std::exception&) {
  }
  co_return bytesOf("{}");
}

// Maps the failure, writes its diagnostic line, then encodes the tool adapter's error document
// from the mapped code, message and retry flag; if that encoding throws, the fixed fallback
// document is returned.
Data MCPResourceAdapter::errorDocumentText(const std::exception_ptr& error) {
  const MCPAdapterError mapped(error);
  mapped.report();
  try {
    return bytesOf(
        support::encodeJsonText(MCPToolAdapter::errorDocument(mapped.code(), mapped.message(), mapped.retryable())));
  } catch (const std::exception&) {
    return bytesOf(kFallbackErrorDocument);
  }
}

asio::awaitable<mcp::Empty> MCPResourceAdapter::subscribe(mcp::ResourceSubscribe::Parameters parameters,
                                                          std::weak_ptr<mcp::Server> server,
                                                          std::shared_ptr<MCPHelperRuntime> runtime,
                                                          std::stop_token cancellation) {
  // A non-status URI fails here, before the runtime is touched.
  requireStatusURI(parameters.uri);
  // The event's payload is not passed on: the client reads the resource again.
  auto onUpdate = [server = std::move(server), uri = parameters.uri](Data) { notifyStatusUpdated(server, uri); };
  std::exception_ptr failure;
  try {
    // Once the new subscription stands, the runtime cancels the one held before, so repeated
    // subscribes keep a single subscription to the app.
    auto pending = runtime->subscribeToStatus(std::move(onUpdate), std::move(cancellation));
    co_await std::move(pending);
    co_return mcp::Empty{};
  } catch (...) {
    failure = std::current_exception();
  }
  // Every failure, cancellation too, reaches the client as an internal error whose message is the
  // mapped "CODE: message" detail.
  throw mcp::Error::internalError(internalError(failure));
}

asio::awaitable<mcp::Empty> MCPResourceAdapter::unsubscribe(mcp::ResourceUnsubscribe::Parameters parameters,
                                                            std::shared_ptr<MCPHelperRuntime> runtime) {
  // Checked before the runtime, so a non-status URI leaves any held subscription in place.
  requireStatusURI(parameters.uri);
  auto pending = runtime->unsubscribeFromStatus();
  co_await std::move(pending);
  co_return mcp::Empty{};
}

void MCPResourceAdapter::notifyStatusUpdated(std::weak_ptr<mcp::Server> server, std::string uri) {
  // The event arrives on the thread that delivers it, not on the server; posting moves the send
  // onto the shared executor.
  asio::post(support::sharedExecutor(), [server = std::move(server), uri = std::move(uri)] {
    const auto live = server.lock();
    // A server already gone drops the event.
    if (!live) return;
    try {
      live->notify<mcp::ResourceUpdatedNotification>({.uri = uri});
    } catch (const std::exception&) {
      // The output is gone or the client does not read: nothing to tell.
    }
  });
}

// Writes the mapped failure's diagnostic line and returns its detail, which becomes the message of
// the internal error a failed subscribe throws.
std::string MCPResourceAdapter::internalError(const std::exception_ptr& error) {
  const MCPAdapterError mapped(error);
  mapped.report();
  return mapped.detail();
}

}  // namespace orvane
