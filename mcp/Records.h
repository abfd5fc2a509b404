// Records that MCP results carry: tools, text content, resources and resource
// contents, with their JSON coding. Plain values; usable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp/Value.h"

namespace orvane::mcp {

// Hints about a tool's behaviour. A record with nothing set is not written.
struct ToolAnnotations {
  std::optional<std::string> title = std::nullopt;
  std::optional<bool> readOnlyHint = std::nullopt;
  std::optional<bool> destructiveHint = std::nullopt;
  std::optional<bool> idempotentHint = std::nullopt;
  std::optional<bool> openWorldHint = std::nullopt;

  bool isEmpty() const;
  friend bool operator==(const ToolAnnotations&, const ToolAnnotations&) = default;
};

struct Icon {
  std::string src;
  std::optional<std::string> mimeType = std::nullopt;
  std::optional<std::vector<std::string>> sizes = std::nullopt;

  friend bool operator==(const Icon&, const Icon&) = default;
};

// An entry of "tools/list". Unset members are not written.
struct Tool {
  std::string name;
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> description = std::nullopt;
  Value inputSchema = Value::object();
  ToolAnnotations annotations = {};
  std::optional<Value> outputSchema = std::nullopt;
  std::optional<std::vector<Icon>> icons = std::nullopt;
  std::optional<Value> meta = std::nullopt;  // "_meta"

  friend bool operator==(const Tool&, const Tool&) = default;
};

// One text item of a tool result: {"type": "text", "text": text}.
struct Content {
  std::string text = {};

  friend bool operator==(const Content&, const Content&) = default;
};

// An entry of "resources/list".
struct Resource {
  std::string name;
  std::string uri;
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> description = std::nullopt;
  std::optional<std::string> mimeType = std::nullopt;

  friend bool operator==(const Resource&, const Resource&) = default;
};

// The text contents of one resource in a "resources/read" result.
struct ResourceContents {
  std::string uri;
  std::optional<std::string> mimeType = std::nullopt;
  std::string text = {};

  friend bool operator==(const ResourceContents&, const ResourceContents&) = default;
};

// JSON coding. Decoding throws Error::invalidParams with a detail naming the
// member at fault.
void to_json(Value& json, const ToolAnnotations& value);
void from_json(const Value& json, ToolAnnotations& value);
void to_json(Value& json, const Icon& value);
void from_json(const Value& json, Icon& value);
void to_json(Value& json, const Tool& value);
void from_json(const Value& json, Tool& value);
void to_json(Value& json, const Content& value);
void from_json(const Value& json, Content& value);
void to_json(Value& json, const Resource& value);
void from_json(const Value& json, Resource& value);
void to_json(Value& json, const ResourceContents& value);
void from_json(const Value& json, ResourceContents& value);

}  // namespace orvane::mcp
