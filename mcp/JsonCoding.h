// Small helpers for the library's record coding: read members with a clear
// invalid-params detail, write optional members only when set. Library-internal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp/Error.h"
#include "mcp/Value.h"

namespace orvane::mcp::coding {

// The value itself when it is an object; {} for null (absent parameters).
const Value& objectOrEmpty(const Value& json, const char* what);

const Value* member(const Value& object, const char* key);  // null when absent or null

std::string requireString(const Value& object, const char* key);
std::optional<std::string> optionalString(const Value& object, const char* key);
std::optional<bool> optionalBool(const Value& object, const char* key);
// An object member when present (not null).
std::optional<Value> optionalObject(const Value& object, const char* key);
// Any JSON value when present (not null).
std::optional<Value> optionalValue(const Value& object, const char* key);

[[noreturn]] void failMember(const char* key, const char* expected);

template <class T>
std::vector<T> requireArray(const Value& object, const char* key) {
  const Value* found = member(object, key);
  if (!found) throw Error::invalidParams("Missing member \"" + std::string(key) + "\"");
  if (!found->is_array()) failMember(key, "an array");
  std::vector<T> items;
  items.reserve(found->size());
  for (const auto& element : *found) items.push_back(element.template get<T>());
  return items;
}

template <class T>
void putOptional(Value& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace orvane::mcp::coding
