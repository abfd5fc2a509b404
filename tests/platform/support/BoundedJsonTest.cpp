// JSON from a peer read within the nesting bound: just below, just above and
// far above it, arrays and objects alike, and brackets inside strings, which
// do not nest.
#include "platform/support/BoundedJson.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::support {
namespace {

using Case = BoundedJsonError::Case;
using namespace std::string_literals;
constexpr int kBound = maxJsonNestingDepth;

std::string arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string objects(int depth) {
  std::string text;
  for (int level = 0; level < depth; ++level) text += "{\"a\":";
  text += "1";
  return text + std::string(depth, '}');
}

TEST(BoundedJsonTest, ParsesWithinTheBoundAndRefusesDeeperUnbuilt) {
  struct Row {
    std::string name;
    std::string text;
    std::optional<Case> expected;  // none: parsed
  };
  const Row rows[] = {
      {"arrays at the bound", arrays(kBound), {}},
      {"arrays one past", arrays(kBound + 1), Case::nestedTooDeeply},
      {"arrays far past", arrays(100'000), Case::nestedTooDeeply},
      {"arrays far past, unclosed", std::string(100'000, '['), Case::nestedTooDeeply},
      {"objects at the bound", objects(kBound), {}},
      {"objects one past", objects(kBound + 1), Case::nestedTooDeeply},
      {"mixed one past", "{\"a\":" + arrays(kBound) + "}", Case::nestedTooDeeply},
      {"siblings each at the bound", "[" + arrays(kBound - 1) + "," + arrays(kBound - 1) + "]", {}},
      {"brackets in a string", "[\"" + std::string(100'000, '[') + "\\\"{\"]", {}},
      {"scalar", "7", {}},
      {"empty", "", Case::malformed},
      {"not JSON", "{\"a\":", Case::malformed},
      {"trailing text", "{} {}", Case::malformed},
      {"ill-formed UTF-8", "[\"\xff\"]", Case::malformed},
      {"malformed past the bound", arrays(kBound + 1) + "x", Case::nestedTooDeeply},
      {"closing brackets first", std::string(10, ']') + std::string(kBound + 1, '['), Case::malformed},
      // The library takes a NUL byte outside a string for the end of the text;
      // inside one it is an unescaped control character.
      {"NUL after the value", "{\"a\":1}\0garbage"s, Case::malformed},
      {"NUL last", "[1]\0"s, Case::malformed},
      {"NUL inside a value", "[1,\0 2]"s, Case::malformed},
      {"NUL in a string", "[\"a\0b\"]"s, Case::malformed},
      {"NUL before nesting past the bound", "[]\0"s + arrays(kBound + 1), Case::malformed},
      {"NUL after nesting past the bound", std::string(kBound + 1, '[') + "\0"s, Case::nestedTooDeeply},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      const nlohmann::json value = parseBoundedJson(row.text);
      EXPECT_FALSE(row.expected.has_value()) << "parsed";
      EXPECT_EQ(value, nlohmann::json::parse(row.text)) << "as the library parses it";
    } catch (const BoundedJsonError& error) {
      ASSERT_TRUE(row.expected.has_value()) << error.what();
      EXPECT_EQ(error.kind(), *row.expected) << error.what();
    }
    EXPECT_EQ(tryParseBoundedJson(row.text).has_value(), !row.expected.has_value());
    // The scan for texts passed on unparsed draws the line at the same depth.
    if (row.expected != Case::malformed) {
      EXPECT_EQ(jsonNestingWithinBound(row.text), row.expected != Case::nestedTooDeeply);
    }
  }
  EXPECT_FALSE(jsonNestingWithinBound(std::string(10, ']') + std::string(kBound + 1, '[')))
      << "closing brackets first buy no room";
}

}  // namespace
}  // namespace orvane::support
