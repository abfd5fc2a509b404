/*
 * Checks how MCPXPCClientError is built from the app's MCPXPCError. Four exact codes map to cases
 * of their own, and every other code maps to a remote case that keeps the code, message and
 * retryable flag. Equality compares the case and, for remote errors, the whole payload. Each case
 * round-trips through the rawValue of its rules and named(), and what() prints either the bare
 * name or the remote payload. Walking Error::kRules makes any case that has no row here fail the
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helper/app-link/MCPXPCClientError.h"

namespace orvane {
namespace {

using Error = MCPXPCClientError;

// Codes are matched exactly and with case: "app_not_running", "MCP_DISABLED " with a trailing
// space, and the empty code all become remote errors.
TEST(MCPXPCClientErrorTest, ConvertsTheAppsErrorObject) {
  struct Row {
    std::string code;
    Error expected;
  };
  const std::string message = "Message of the app.";
  const std::vector<Row> rows = {
      // The four codes with a case of their own drop message and flag.
      {"APP_NOT_RUNNING", Error::appNotRunning()},
      {"CLIENT_UNPAIRED", Error::clientUnpaired()},
      {"CLIENT_REVOKED", Error::clientRevoked()},
      {"MCP_DISABLED", Error::mcpDisabled()},
      // Every other code, known or not, keeps code, message and flag.
      {"BATTERY_BLOCKED", Error::remote("BATTERY_BLOCKED", message, true)},
      {"INVALID_ARGUMENT", Error::remote("INVALID_ARGUMENT", message, true)},
      {"APP_BUSY", Error::remote("APP_BUSY", message, true)},
      {"ASSERTION_FAILED", Error::remote("ASSERTION_FAILED", message, true)},
      {"VERSION_MISMATCH", Error::remote("VERSION_MISMATCH", message, true)},
      {"INTERNAL_ERROR", Error::remote("INTERNAL_ERROR", message, true)},
      {"app_not_running", Error::remote("app_not_running", message, true)},
      {"MCP_DISABLED ", Error::remote("MCP_DISABLED ", message, true)},
      {"NEW_CODE", Error::remote("NEW_CODE", message, true)},
      {"", Error::remote("", message, true)},
  };
  for (const Row& row : rows) {
    // Every row is converted with the same message and a true flag, so a remote expectation
    // differs from the others only in its code.
    const Error converted(MCPXPCError(row.code, message, true));
    EXPECT_EQ(converted, row.expected) << '"' << row.code << "\" gave " << converted.what();
  }
  // An empty message and a false flag come through conversion unchanged; they are read one by one
  // through kind(), message() and retryable().
  const Error notRetryable(MCPXPCError("APP_BUSY", "", false));
  EXPECT_EQ(notRetryable.kind(), Error::Case::remote);
  EXPECT_EQ(notRetryable.message(), "");
  EXPECT_FALSE(notRetryable.retryable());
}

TEST(MCPXPCClientErrorTest, EqualityComparesCaseAndRemotePayload) {
  // Some pairs differ in a single field, for example the first two only in the retryable flag, so
  // the i == j check shows that code, message and flag are each compared.
  const std::vector<Error> distinct = {
      Error::remote("APP_BUSY", "m", true), Error::remote("APP_BUSY", "m", false),
      Error::remote("APP_BUSY", "n", true), Error::remote("INTERNAL_ERROR", "m", true),
      Error::remote("", "", false),          Error::appNotRunning(),
      Error::clientUnpaired(),               Error::clientRevoked(),
      Error::mcpDisabled(),                  Error::timedOut(),
      Error::cancelled(),                    Error::protocolViolation(),
  };
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    for (std::size_t j = 0; j < distinct.size(); ++j) {
      EXPECT_EQ(distinct[i] == distinct[j], i == j) << distinct[i].what() << " vs " << distinct[j].what();
    }
  }
  // A code built at run time compares equal to a literal, so equality compares the string
  // contents.
  EXPECT_EQ(Error::remote("APP_BUSY", "m", true), Error::remote(std::string("APP_") + "BUSY", "m", true));
}

TEST(MCPXPCClientErrorTest, EachCaseIsKnownByItsNameAlone) {
  struct Row {
    Error error;
    std::string name;
  };
  const std::vector<Row> rows = {
      {Error::remote("APP_BUSY", "Busy.", true), "remote"},
      {Error::appNotRunning(), "appNotRunning"},
      {Error::clientUnpaired(), "clientUnpaired"},
      {Error::clientRevoked(), "clientRevoked"},
      {Error::mcpDisabled(), "mcpDisabled"},
      {Error::timedOut(), "timedOut"},
      {Error::cancelled(), "cancelled"},
      {Error::protocolViolation(), "protocolViolation"},
  };
  // Iterating kRules fails the test for any case that is not given a row below.
  for (const Error::Rules& rules : Error::kRules) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.error.kind() == rules.value; }))
        << rules.rawValue << " has no row";
  }
  for (const Row& row : rows) {
    EXPECT_EQ(row.error.rules().rawValue, row.name);
    // named() rebuilds each error from its rule name plus the code, message and flag that the
    // error itself reports.
    EXPECT_EQ(Error::named(row.name, row.error.code(), row.error.message(), row.error.retryable()), row.error)
        << row.name;
  }
  EXPECT_STREQ(Error::remote("APP_BUSY", "Busy.", true).what(),
               R"(remote(code: "APP_BUSY", message: "Busy.", retryable: true))");
  EXPECT_STREQ(Error::timedOut().what(), "timedOut");
  // A payload given with a case that has none is dropped.
  EXPECT_EQ(Error::named("mcpDisabled", "MCP_DISABLED", "m", true), Error::mcpDisabled());
  // Names must match whole and exactly: wrong case, a trailing space, a what() string or an
  // unlisted word each give an empty optional.
  for (const std::string unknown : {"", "AppNotRunning", "timedOut ", "remote(code: \"\")", "unknown"}) {
    EXPECT_FALSE(Error::named(unknown, "", "", false).has_value()) << unknown;
  }
}

}  // namespace
}  // namespace orvane
