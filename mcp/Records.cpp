/*
 * Codes the result records to and from JSON. Decoders reassign every member, resetting the
 * optional ones first, so decoding into a reused record leaves nothing stale. Encoders always
 * write the required members and write optional ones only when set. Tool nests ToolAnnotations and
 * Icon, which are coded by their own functions here.
 */
#include "mcp/Records.h"

#include "mcp/JsonCoding.h"

namespace orvane::mcp {

using coding::objectOrEmpty;
using coding::optionalBool;
using coding::optionalString;
using coding::optionalValue;
using coding::putOptional;
using coding::requireString;

bool ToolAnnotations::isEmpty() const {
  // True only when all five members are unset; a hint set to false still counts as set.
  return !title && !readOnlyHint && !destructiveHint && !idempotentHint && !openWorldHint;
}

void to_json(Value& json, const ToolAnnotations& value) {
  // Starts from an object so that an empty record encodes as {}, though Tool does not write it
  // then.
  json = Value::object();
  putOptional(json, "title", value.title);
  putOptional(json, "readOnlyHint", value.readOnlyHint);
  putOptional(json, "destructiveHint", value.destructiveHint);
  putOptional(json, "idempotentHint", value.idempotentHint);
  putOptional(json, "openWorldHint", value.openWorldHint);
}

void from_json(const Value& json, ToolAnnotations& value) {
  const Value& object = objectOrEmpty(json, "Tool annotations");
  value.title = optionalString(object, "title");
  value.readOnlyHint = optionalBool(object, "readOnlyHint");
  value.destructiveHint = optionalBool(object, "destructiveHint");
  value.idempotentHint = optionalBool(object, "idempotentHint");
  value.openWorldHint = optionalBool(object, "openWorldHint");
}

void to_json(Value& json, const Icon& value) {
  json = {{"src", value.src}};
  putOptional(json, "mimeType", value.mimeType);
  putOptional(json, "sizes", value.sizes);
}

void from_json(const Value& json, Icon& value) {
  const Value& object = objectOrEmpty(json, "An icon");
  value.src = requireString(object, "src");
  value.mimeType = optionalString(object, "mimeType");
  // Reset first, so decoding into a reused icon drops earlier sizes when the member is absent or
  // null.
  value.sizes.reset();
  if (const Value* sizes = coding::member(object, "sizes")) {
    if (!sizes->is_array()) coding::failMember("sizes", "an array");
    // An empty array gives an engaged empty list, which differs from an absent member.
    value.sizes.emplace();
    for (const auto& size : *sizes) {
      // One non-string element, as in ["16x16", 32], fails the whole member.
      if (!size.is_string()) coding::failMember("sizes", "an array of strings");
      value.sizes->push_back(size.get<std::string>());
    }
  }
}

void to_json(Value& json, const Tool& value) {
  json = {{"name", value.name}, {"inputSchema", value.inputSchema}};
  putOptional(json, "title", value.title);
  putOptional(json, "description", value.description);
  // Annotations with every member unset are left out rather than written as {}.
  if (!value.annotations.isEmpty()) json["annotations"] = value.annotations;
  putOptional(json, "outputSchema", value.outputSchema);
  putOptional(json, "icons", value.icons);
  putOptional(json, "_meta", value.meta);
}

void from_json(const Value& json, Tool& value) {
  const Value& object = objectOrEmpty(json, "A tool");
  value.name = requireString(object, "name");
  value.title = optionalString(object, "title");
  value.description = optionalString(object, "description");
  auto schema = coding::optionalObject(object, "inputSchema");
  // An absent or null inputSchema fails, while encoding always writes one, {} by default.
  if (!schema) throw Error::invalidParams("Missing member \"inputSchema\"");
  value.inputSchema = std::move(*schema);
  value.annotations = {};
  // Absent annotations leave every hint unset; present ones are decoded by the ToolAnnotations
  // from_json above.
  if (auto annotations = optionalValue(object, "annotations")) {
    value.annotations = annotations->get<ToolAnnotations>();
  }
  value.outputSchema = coding::optionalObject(object, "outputSchema");
  value.icons.reset();
  // A null icons member counts as absent, since member() gives null for it; otherwise every
  // element must decode as an Icon.
  if (coding::member(object, "icons")) value.icons = coding::requireArray<Icon>(object, "icons");
  value.meta = coding::optionalObject(object, "_meta");
}

void to_json(Value& json, const Content& value) {
  // Always written as a text item; no other type is coded.
  json = {{"type", "text"}, {"text", value.text}};
}

void from_json(const Value& json, Content& value) {
  const Value& object = objectOrEmpty(json, "A content item");
  // Any other type, such as "image", fails with "text" named as the expected value.
  if (requireString(object, "type") != "text") coding::failMember("type", "\"text\"");
  value.text = requireString(object, "text");
}

void to_json(Value& json, const Resource& value) {
  json = {{"name", value.name}, {"uri", value.uri}};
  putOptional(json, "title", value.title);
  putOptional(json, "description", value.description);
  putOptional(json, "mimeType", value.mimeType);
}

void from_json(const Value& json, Resource& value) {
  const Value& object = objectOrEmpty(json, "A resource");
  value.name = requireString(object, "name");
  // Both name and uri are required; the rest are optional strings.
  value.uri = requireString(object, "uri");
  value.title = optionalString(object, "title");
  value.description = optionalString(object, "description");
  value.mimeType = optionalString(object, "mimeType");
}

void to_json(Value& json, const ResourceContents& value) {
  json = {{"uri", value.uri}, {"text", value.text}};
  putOptional(json, "mimeType", value.mimeType);
}

void from_json(const Value& json, ResourceContents& value) {
  const Value& object = objectOrEmpty(json, "Resource contents");
  value.uri = requireString(object, "uri");
  value.mimeType = optionalString(object, "mimeType");
  // text is required even when empty; only mimeType may be missing.
  value.text = requireString(object, "text");
}

}  // namespace orvane::mcp
