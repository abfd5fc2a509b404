/*
 * Checks that serverVersion takes CFBundleShortVersionString from a bundle's info dictionary only
 * when its value is a string, even an empty one. A missing key, another key or a value of any
 * other plist type gives "0.0.0".
 */
#include <gtest/gtest.h>

#include <string>

#include "helper/server/MCPServerAdapter.h"

namespace orvane {
namespace {

// Wraps the given key and value entries in a minimal XML property list, then parses its bytes into
// an InfoDictionary.
bundle::InfoDictionary plist(const std::string& entries) {
  const std::string text =
      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + entries +
      "</dict></plist>";
  return bundle::InfoDictionary::fromBytes(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(MCPServerAdapterTest, VersionIsTheShortVersionStringWhenItIsAString) {
  struct Row {
    std::string entries;
    std::string version;
  };
  // An empty string is returned as "", not replaced by "0.0.0"; only a missing key or a value that
  // is not a string falls back.
  const Row rows[] = {
      {"<key>CFBundleShortVersionString</key><string>2.0.2</string>", "2.0.2"},
      {"<key>CFBundleShortVersionString</key><string></string>", ""},
      {"", "0.0.0"},
      {"<key>CFBundleVersion</key><string>3</string>", "0.0.0"},
      {"<key>CFBundleShortVersionString</key><integer>2</integer>", "0.0.0"},
      {"<key>CFBundleShortVersionString</key><real>2.5</real>", "0.0.0"},
      {"<key>CFBundleShortVersionString</key><array><string>2.0.2</string></array>", "0.0.0"},
      {"<key>CFBundleShortVersionString</key><true/>", "0.0.0"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MCPServerAdapter::serverVersion(plist(row.entries)), row.version) << row.entries;
  }
  // A default-constructed dictionary, with no entries at all, also gives "0.0.0".
  EXPECT_EQ(MCPServerAdapter::serverVersion(bundle::InfoDictionary()), "0.0.0");
}

}  // namespace
}  // namespace orvane
