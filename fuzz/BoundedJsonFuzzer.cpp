// Fuzzes the reading of JSON from a peer within the nesting bound: the
// bounded parse must agree with the library's own parse wherever the bracket
// scan finds the text within the bound, refuse what nests deeper, and never
// build (or recurse through) a value past the bound. A text with a NUL byte
// is never JSON, though the library's own parse stops at one and reads a
// value before it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/support/BoundedJson.h"

namespace {

using orvane::support::BoundedJsonError;

// The depth of a parsed value, walked without recursion.
int depthOf(const nlohmann::json& root) {
  struct Entry {
    const nlohmann::json* value;
    int depth;
  };
  int deepest = 0;
  std::vector<Entry> stack{{&root, 0}};
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    if (!entry.value->is_structured()) continue;
    deepest = std::max(deepest, entry.depth + 1);
    for (const auto& element : *entry.value) stack.push_back({&element, entry.depth + 1});
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool withinBound = orvane::support::jsonNestingWithinBound(bytes);
  const bool hasNul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end();
  try {
    const nlohmann::json value = orvane::support::parseBoundedJson(bytes);
    if (hasNul || !withinBound || depthOf(value) > orvane::support::maxJsonNestingDepth) std::abort();
    // Shallow texts only: the library's parse builds whatever it is given.
    if (value != nlohmann::json::parse(bytes.begin(), bytes.end())) std::abort();
  } catch (const BoundedJsonError& error) {
    if (error.kind() == BoundedJsonError::Case::nestedTooDeeply && withinBound) std::abort();
    if (error.kind() == BoundedJsonError::Case::malformed && withinBound && !hasNul &&
        nlohmann::json::accept(bytes.begin(), bytes.end())) {
      std::abort();
    }
  }
  return 0;
}
