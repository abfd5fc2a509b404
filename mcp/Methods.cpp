/*
 * Codes the method descriptors' Parameters and Result types to and from JSON with the shared
 * coding helpers. Each decoder first takes the value as an object, with null standing for {}, then
 * reads its members. It throws invalid params for a missing or mistyped member. Each encoder
 * writes the required members and adds optional ones only when set, and nested records are coded
 * by their own functions.
 */
#include "mcp/Methods.h"

#include "mcp/JsonCoding.h"

namespace orvane::mcp {

using coding::objectOrEmpty;
using coding::optionalString;
using coding::putOptional;
using coding::requireArray;
using coding::requireString;

namespace {

// Passed to objectOrEmpty as the name of the value for parameters; results pass "A result"
// instead.
constexpr const char* kParameters = "Parameters";

}  // namespace

void to_json(Value& json, const Empty&) { json = Value::object(); }

// Only the shape is checked: the object's members are ignored.
void from_json(const Value& json, Empty&) { objectOrEmpty(json, kParameters); }

void to_json(Value& json, const ListTools::Parameters& value) {
  // Starting from an object makes unset parameters encode as {} rather than null.
  json = Value::object();
  putOptional(json, "cursor", value.cursor);
}

void from_json(const Value& json, ListTools::Parameters& value) {
  // Absent params, null params and {} all give an unset cursor.
  value.cursor = optionalString(objectOrEmpty(json, kParameters), "cursor");
}

void to_json(Value& json, const ListTools::Result& value) {
  json = {{"tools", value.tools}};
  putOptional(json, "nextCursor", value.nextCursor);
}

void from_json(const Value& json, ListTools::Result& value) {
  const Value& object = objectOrEmpty(json, "A result");
  // tools is required even when empty, so {} as a result fails on it.
  value.tools = requireArray<Tool>(object, "tools");
  value.nextCursor = optionalString(object, "nextCursor");
}

void to_json(Value& json, const CallTool::Parameters& value) {
  json = {{"name", value.name}};
  putOptional(json, "arguments", value.arguments);
}

void from_json(const Value& json, CallTool::Parameters& value) {
  const Value& object = objectOrEmpty(json, kParameters);
  value.name = requireString(object, "name");
  value.arguments = coding::optionalObject(object, "arguments");
  // Strings in present arguments that are data URLs become data values here; absent arguments stay
  // unset.
  if (value.arguments) value.arguments = decodingDataURLs(*value.arguments);
}

void to_json(Value& json, const CallTool::Result& value) {
  json = {{"content", value.content}};
  putOptional(json, "structuredContent", value.structuredContent);
  putOptional(json, "isError", value.isError);
}

void from_json(const Value& json, CallTool::Result& value) {
  const Value& object = objectOrEmpty(json, "A result");
  value.content = requireArray<Content>(object, "content");
  // structuredContent may be any JSON value, while arguments must be an object.
  value.structuredContent = coding::optionalValue(object, "structuredContent");
  // An unset isError is left out when encoding, not written as false.
  value.isError = coding::optionalBool(object, "isError");
}

void to_json(Value& json, const ListResources::Parameters& value) {
  json = Value::object();
  putOptional(json, "cursor", value.cursor);
}

void from_json(const Value& json, ListResources::Parameters& value) {
  value.cursor = optionalString(objectOrEmpty(json, kParameters), "cursor");
}

void to_json(Value& json, const ListResources::Result& value) {
  json = {{"resources", value.resources}};
  putOptional(json, "nextCursor", value.nextCursor);
}

void from_json(const Value& json, ListResources::Result& value) {
  const Value& object = objectOrEmpty(json, "A result");
  value.resources = requireArray<Resource>(object, "resources");
  value.nextCursor = optionalString(object, "nextCursor");
}

void to_json(Value& json, const ReadResource::Parameters& value) { json = {{"uri", value.uri}}; }

void from_json(const Value& json, ReadResource::Parameters& value) {
  value.uri = requireString(objectOrEmpty(json, kParameters), "uri");
}

void to_json(Value& json, const ReadResource::Result& value) {
  json = {{"contents", value.contents}};
}

void from_json(const Value& json, ReadResource::Result& value) {
  // contents is required, and each item must carry uri and text.
  value.contents = requireArray<ResourceContents>(objectOrEmpty(json, "A result"), "contents");
}

void to_json(Value& json, const ResourceSubscribe::Parameters& value) {
  json = {{"uri", value.uri}};
}

void from_json(const Value& json, ResourceSubscribe::Parameters& value) {
  // A missing or non-string uri fails, and the unsubscribe and update decoders below read the same
  // shape.
  value.uri = requireString(objectOrEmpty(json, kParameters), "uri");
}

void to_json(Value& json, const ResourceUnsubscribe::Parameters& value) {
  json = {{"uri", value.uri}};
}

void from_json(const Value& json, ResourceUnsubscribe::Parameters& value) {
  value.uri = requireString(objectOrEmpty(json, kParameters), "uri");
}

void to_json(Value& json, const ResourceUpdatedNotification::Parameters& value) {
  json = {{"uri", value.uri}};
}

void from_json(const Value& json, ResourceUpdatedNotification::Parameters& value) {
  value.uri = requireString(objectOrEmpty(json, kParameters), "uri");
}

}  // namespace orvane::mcp
