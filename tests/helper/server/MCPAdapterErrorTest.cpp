/*
 * Table-driven checks that MCPAdapterError, built from a captured exception, picks an error code,
 * a message and a retryable flag for every kind of failure. The checks cover the app client's own
 * errors, cancellations, remote errors, adapter errors, other exceptions and no exception at all.
 * A second test pins the JSON error document that MCPToolAdapter::errorDocument writes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "helper/app-link/MCPXPCClientError.h"
#include "helper/server/MCPAdapterError.h"
#include "helper/server/MCPToolAdapter.h"
#include "platform/support/Cancellation.h"

namespace orvane {
namespace {

// Parsing an unclosed object makes the JSON library throw its parse error; capturing it gives a
// real decoding exception. The final return is reached only if parsing succeeds.
std::exception_ptr decodingError() {
  try {
    const nlohmann::json never = nlohmann::json::parse("{");
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

struct Row {
  std::string name;
  std::exception_ptr error;
  std::string code;
  std::string message;
  bool retryable;
};

// In the table, a timeout maps to APP_BUSY, and both kinds of cancellation share INTERNAL_ERROR
// with the same message. A remote error keeps its own message and retryable flag, but keeps its
// code only when it matches a known code exactly. Lower case, a leading space, an unknown code and
// an empty code all become INTERNAL_ERROR. A remote APP_NOT_RUNNING keeps its own false flag
// rather than the true of the local one. Any other exception, including a thrown int or a null
// pointer, gets the fallback message and is not retryable.
TEST(MCPAdapterErrorTest, MapsEveryKindOfError) {
  using ClientError = MCPXPCClientError;
  const std::string fallback = "Orvane could not complete the local request.";
  const std::string cancelled = "The Orvane request was cancelled.";
  const Row rows[] = {
      {"appNotRunning", std::make_exception_ptr(ClientError::appNotRunning()), "APP_NOT_RUNNING",
       "Orvane is not running or its MCP integration is unavailable.", true},
      {"clientUnpaired", std::make_exception_ptr(ClientError::clientUnpaired()), "CLIENT_UNPAIRED",
       "Approve this client in Orvane Settings before trying again.", false},
      {"clientRevoked", std::make_exception_ptr(ClientError::clientRevoked()), "CLIENT_REVOKED",
       "This client was revoked in Orvane Settings.", false},
      {"mcpDisabled", std::make_exception_ptr(ClientError::mcpDisabled()), "MCP_DISABLED",
       "Enable MCP integration in Orvane Settings.", false},
      {"timedOut", std::make_exception_ptr(ClientError::timedOut()), "APP_BUSY",
       "Orvane did not respond before the local timeout.", true},
      {"cancelled", std::make_exception_ptr(ClientError::cancelled()), "INTERNAL_ERROR", cancelled,
       false},
      {"task cancellation", std::make_exception_ptr(support::CancellationError()),
       "INTERNAL_ERROR", cancelled, false},
      {"protocolViolation", std::make_exception_ptr(ClientError::protocolViolation()),
       "INTERNAL_ERROR", "Orvane rejected an invalid local protocol response.", false},
      {"remote known code",
       std::make_exception_ptr(ClientError::remote("APP_BUSY", "Busy with / \"quotes\"", true)),
       "APP_BUSY", "Busy with / \"quotes\"", true},
      {"remote code of its own case",
       std::make_exception_ptr(ClientError::remote("APP_NOT_RUNNING", "Own words.", false)),
       "APP_NOT_RUNNING", "Own words.", false},
      {"remote lower case", std::make_exception_ptr(ClientError::remote("app_busy", "m", true)),
       "INTERNAL_ERROR", "m", true},
      {"remote padded", std::make_exception_ptr(ClientError::remote(" APP_BUSY", "m", false)),
       "INTERNAL_ERROR", "m", false},
      {"remote new code", std::make_exception_ptr(ClientError::remote("NEWER_CODE", "", true)),
       "INTERNAL_ERROR", "", true},
      {"remote empty code", std::make_exception_ptr(ClientError::remote("", "m", true)),
       "INTERNAL_ERROR", "m", true},
      {"adapter error",
       std::make_exception_ptr(
           MCPAdapterError(MCPErrorCode::invalidArgument, "Unknown Orvane tool.", false)),
       "INVALID_ARGUMENT", "Unknown Orvane tool.", false},
      {"decoding error", decodingError(),
       "INTERNAL_ERROR", fallback, false},
      {"other std error", std::make_exception_ptr(std::runtime_error("disk on fire")),
       "INTERNAL_ERROR", fallback, false},
      {"not a std exception", std::make_exception_ptr(42), "INTERNAL_ERROR", fallback, false},
      {"no error", std::exception_ptr(), "INTERNAL_ERROR", fallback, false},
  };
  for (const Row& row : rows) {
    // The error is mapped by constructing MCPAdapterError straight from the exception_ptr,
    // including the null one.
    const MCPAdapterError mapped(row.error);
    EXPECT_EQ(mapped.code().rawValue(), row.code) << row.name;
    EXPECT_EQ(mapped.message(), row.message) << row.name;
    EXPECT_EQ(mapped.retryable(), row.retryable) << row.name;
  }
}

TEST(MCPAdapterErrorTest, ErrorDocumentCarriesCodeMessageAndFlag) {
  // Compared as text, so key order matters: the dump sorts keys, putting "error" before
  // "schemaVersion" and "code", "message", "retryable" in that order.
  EXPECT_EQ(MCPToolAdapter::errorDocument(MCPErrorCode::clientRevoked,
                                          "This client was revoked in Orvane Settings.", false)
                .dump(),
            R"({"error":{"code":"CLIENT_REVOKED","message":"This client was revoked in Orvane Settings.","retryable":false},"schemaVersion":1})");
  const auto document = MCPToolAdapter::errorDocument(MCPErrorCode::appBusy, "", true);
  // Compared as parsed JSON, so key order is ignored here; an empty message is kept as an empty
  // string rather than dropped.
  EXPECT_EQ(document, nlohmann::json::parse(
                          R"({"schemaVersion":1,"error":{"code":"APP_BUSY","message":"","retryable":true}})"));
  // The version must be written as the integer 1, not as a floating-point 1.0.
  EXPECT_TRUE(document["schemaVersion"].is_number_integer());
}

}  // namespace
}  // namespace orvane
