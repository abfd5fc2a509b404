// Descriptors of the MCP methods and notifications that the server offers to
// typed handlers: each names its method and its Parameters and Result types.
// Used with Server::withMethodHandler<M> and Server::notify<N>.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/Records.h"
#include "mcp/Value.h"

namespace orvane::mcp {

// The empty parameters or result: {} on the wire; any object decodes.
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};

struct ListTools {
  static constexpr std::string_view name = "tools/list";
  struct Parameters {
    std::optional<std::string> cursor = std::nullopt;
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };
  struct Result {
    std::vector<Tool> tools;
    std::optional<std::string> nextCursor = std::nullopt;  // not written when unset
    friend bool operator==(const Result&, const Result&) = default;
  };
};

struct CallTool {
  static constexpr std::string_view name = "tools/call";
  struct Parameters {
    std::string name;
    // An object when present; strings in it that are Base64 data URLs are
    // data values.
    std::optional<Value> arguments = std::nullopt;
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };
  struct Result {
    std::vector<Content> content;
    std::optional<Value> structuredContent = std::nullopt;
    std::optional<bool> isError = std::nullopt;
    friend bool operator==(const Result&, const Result&) = default;
  };
};

struct ListResources {
  static constexpr std::string_view name = "resources/list";
  struct Parameters {
    std::optional<std::string> cursor = std::nullopt;
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };
  struct Result {
    std::vector<Resource> resources;
    std::optional<std::string> nextCursor = std::nullopt;  // not written when unset
    friend bool operator==(const Result&, const Result&) = default;
  };
};

struct ReadResource {
  static constexpr std::string_view name = "resources/read";
  struct Parameters {
    std::string uri;
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };
  struct Result {
    std::vector<ResourceContents> contents;
    friend bool operator==(const Result&, const Result&) = default;
  };
};

struct ResourceSubscribe {
  static constexpr std::string_view name = "resources/subscribe";
  struct Parameters {
    std::string uri;
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };
  using Result = Empty;
};

struct ResourceUnsubscribe {
  static constexpr std::string_view name = "resources/unsubscribe";
  struct Parameters {
    std::string uri;
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };
  using Result = Empty;
};

// Sent to the client when a subscribed resource has changed.
struct ResourceUpdatedNotification {
  static constexpr std::string_view name = "notifications/resources/updated";
  struct Parameters {
    std::string uri;
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };
};

// JSON coding. Decoding throws Error::invalidParams with a detail naming the
// member at fault; absent or null parameters decode as {}.
void to_json(Value& json, const Empty& value);
void from_json(const Value& json, Empty& value);
void to_json(Value& json, const ListTools::Parameters& value);
void from_json(const Value& json, ListTools::Parameters& value);
void to_json(Value& json, const ListTools::Result& value);
void from_json(const Value& json, ListTools::Result& value);
void to_json(Value& json, const CallTool::Parameters& value);
void from_json(const Value& json, CallTool::Parameters& value);
void to_json(Value& json, const CallTool::Result& value);
void from_json(const Value& json, CallTool::Result& value);
void to_json(Value& json, const ListResources::Parameters& value);
void from_json(const Value& json, ListResources::Parameters& value);
void to_json(Value& json, const ListResources::Result& value);
void from_json(const Value& json, ListResources::Result& value);
void to_json(Value& json, const ReadResource::Parameters& value);
void from_json(const Value& json, ReadResource::Parameters& value);
void to_json(Value& json, const ReadResource::Result& value);
void from_json(const Value& json, ReadResource::Result& value);
void to_json(Value& json, const ResourceSubscribe::Parameters& value);
void from_json(const Value& json, ResourceSubscribe::Parameters& value);
void to_json(Value& json, const ResourceUnsubscribe::Parameters& value);
void from_json(const Value& json, ResourceUnsubscribe::Parameters& value);
void to_json(Value& json, const ResourceUpdatedNotification::Parameters& value);
void from_json(const Value& json, ResourceUpdatedNotification::Parameters& value);

}  // namespace orvane::mcp
