/*
 * Reads typed members out of a request's parameters object and turns every mismatch into an
 * invalidParams error. member() treats an absent key and a JSON null alike, so each optional
 * reader returns nullopt for both, and requireString reports a null member as missing.
 * objectOrEmpty accepts null parameters as an empty object.
 */
#include "mcp/JsonCoding.h"

namespace orvane::mcp::coding {

const Value& objectOrEmpty(const Value& json, const char* what) {
  // A static object, so the returned reference stays valid after the call.
  static const Value empty = Value::object();
  if (json.is_null()) return empty;
  // For example, with what "arguments" and an array, the detail is "arguments must be an object".
  if (!json.is_object()) throw Error::invalidParams(std::string(what) + " must be an object");
  return json;
}

const Value* member(const Value& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

void failMember(const char* key, const char* expected) {
  // For example, key "name" with expected "a string" gives the detail Member "name" must be a
  // string.
  throw Error::invalidParams("Member \"" + std::string(key) + "\" must be " + expected);
}

std::string requireString(const Value& object, const char* key) {
  auto value = optionalString(object, key);
  if (!value) throw Error::invalidParams("Missing member \"" + std::string(key) + "\"");
  return std::move(*value);
}

std::optional<std::string> optionalString(const Value& object, const char* key) {
  const Value* found = member(object, key);
  if (!found) return std::nullopt;
  if (!found->is_string()) failMember(key, "a string");
  return found->get<std::string>();
}

std::optional<bool> optionalBool(const Value& object, const char* key) {
  const Value* found = member(object, key);
  if (!found) return std::nullopt;
  if (!found->is_boolean()) failMember(key, "a boolean");
  return found->get<bool>();
}

std::optional<Value> optionalObject(const Value& object, const char* key) {
  const Value* found = member(object, key);
  if (!found) return std::nullopt;
  if (!found->is_object()) failMember(key, "an object");
  // Returns a copy of the member, not a reference into the caller's object.
  return *found;
}

std::optional<Value> optionalValue(const Value& object, const char* key) {
  const Value* found = member(object, key);
  if (!found) return std::nullopt;
  return *found;
}

}  // namespace orvane::mcp::coding
