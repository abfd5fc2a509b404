/*
 * Checks the wire vocabularies. The tool names, resource URIs and error codes must list their raw
 * texts in allCases order, and each text must map back to its own case. fromRawValue must refuse
 * any text that differs from a raw value by letter case, whitespace, an extra character or
 * truncation. The integer decoders must read 0 as trusted and every other integer as approval
 * required, and must accept only indices 0 to 5 as close reasons.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MCPErrorCode.h"
#include "core/MCPResourceURI.h"
#include "core/MCPToolName.h"
#include "core/MCPXPCAuthenticationState.h"
#include "core/MCPXPCCloseReason.h"

namespace orvane {
namespace {

// Collects each case's raw text in allCases order, so comparing the result with a literal list
// checks the texts and their order at once.
template <typename Enumeration>
std::vector<std::string> rawValues() {
  std::vector<std::string> values;
  for (Enumeration value : Enumeration::allCases) values.emplace_back(value.rawValue());
  return values;
}

// The raw values are wire texts and allCases fixes list order: both are
// checked in full, and every raw value must lead back to its own case.
template <typename Enumeration>
void expectRoundTrip() {
  for (Enumeration value : Enumeration::allCases) {
    // fromRawValue gives an optional; the ASSERT stops before the dereference below when a raw
    // value fails to name its own case.
    const auto back = Enumeration::fromRawValue(value.rawValue());
    ASSERT_TRUE(back.has_value()) << value.rawValue();
    EXPECT_EQ(*back, value);
  }
}

TEST(EnumerationsTest, RawValuesInDeclarationOrder) {
  EXPECT_EQ(rawValues<MCPToolName>(),
            (std::vector<std::string>{"orvane_get_status", "orvane_set_session",
                                      "orvane_stop_session", "orvane_set_battery_threshold",
                                      "orvane_set_launch_at_login", "orvane_set_language"}));
  EXPECT_EQ(rawValues<MCPResourceURI>(),
            (std::vector<std::string>{"orvane://status", "orvane://capabilities",
                                      "orvane://activity"}));
  EXPECT_EQ(rawValues<MCPErrorCode>(),
            (std::vector<std::string>{"APP_NOT_RUNNING", "CLIENT_UNPAIRED", "CLIENT_REVOKED",
                                      "MCP_DISABLED", "BATTERY_BLOCKED", "INVALID_ARGUMENT",
                                      "APP_BUSY", "ASSERTION_FAILED", "VERSION_MISMATCH",
                                      "INTERNAL_ERROR"}));
  expectRoundTrip<MCPToolName>();
  expectRoundTrip<MCPResourceURI>();
  expectRoundTrip<MCPErrorCode>();
}

TEST(EnumerationsTest, FromRawValueMatchesWholeTextExactly) {
  // Each text is empty, lowercase, padded on one side, or a prefix of APP_BUSY, so only an exact
  // match of the whole text may succeed.
  for (const char* text : {"", "app_busy", "APP_BUSY ", " APP_BUSY", "APP"}) {
    EXPECT_FALSE(MCPErrorCode::fromRawValue(text).has_value()) << '"' << text << '"';
  }
  for (const char* text : {"ORVANE_GET_STATUS", "orvane_get_status\n"}) {
    EXPECT_FALSE(MCPToolName::fromRawValue(text).has_value()) << text;
  }
  for (const char* text : {"ORVANE://STATUS", "orvane://status/"}) {
    EXPECT_FALSE(MCPResourceURI::fromRawValue(text).has_value()) << text;
  }
}

TEST(EnumerationsTest, WireIntegersOfStateAndCloseReason) {
  EXPECT_EQ(authenticationStateFromRawValue(0), MCPXPCAuthenticationState::trusted);
  // Any nonzero value, negative or large, becomes approvalRequired instead of failing; only 0
  // means trusted.
  for (std::int64_t raw : {1, 2, -1, 1000}) {
    EXPECT_EQ(authenticationStateFromRawValue(raw), MCPXPCAuthenticationState::approvalRequired);
  }
  // Each index from 0 to 5 must give the case whose underlying integer equals it; -1 and 6, just
  // outside that range, give an empty optional.
  for (std::int64_t index = 0; index < 6; ++index) {
    const auto reason = closeReasonFromIndex(index);
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(static_cast<std::int64_t>(*reason), index);
  }
  EXPECT_FALSE(closeReasonFromIndex(-1).has_value());
  EXPECT_FALSE(closeReasonFromIndex(6).has_value());
}

}  // namespace
}  // namespace orvane
