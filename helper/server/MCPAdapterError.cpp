#include "helper/server/MCPAdapterError.h"

#include "helper/app-link/MCPXPCClientError.h"
#include "helper/server/MCPDiagnostics.h"
#include "platform/support/Cancellation.h"

namespace orvane {
namespace {

constexpr const char* kCancelledMessage = "The Orvane request was cancelled.";

MCPAdapterError fromClientError(const MCPXPCClientError& error) {
  using Case = MCPXPCClientError::Case;
  switch (error.kind()) {
    case Case::appNotRunning:
      return {MCPErrorCode::appNotRunning,
              "Orvane is not running or its MCP integration is unavailable.", true};
    case Case::clientUnpaired:
      return {MCPErrorCode::clientUnpaired,
              "Approve this client in Orvane Settings before trying again.", false};
    case Case::clientRevoked:
      return {MCPErrorCode::clientRevoked, "This client was revoked in Orvane Settings.", false};
    case Case::mcpDisabled:
      return {MCPErrorCode::mcpDisabled, "Enable MCP integration in Orvane Settings.", false};
    case Case::timedOut:
      return {MCPErrorCode::appBusy, "Orvane did not respond before the local timeout.", true};
    case Case::cancelled:
      return {MCPErrorCode::internalError, kCancelledMessage, false};
    case Case::protocolViolation:
      return {MCPErrorCode::internalError, "Orvane rejected an invalid local protocol response.",
              false};
    case Case::remote:
      return {MCPErrorCode::fromRawValue(error.code()).value_or(MCPErrorCode::internalError),
              error.message(), error.retryable()};
  }
  return {MCPErrorCode::internalError, "Orvane could not complete the local request.", false};
}

MCPAdapterError map(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const MCPXPCClientError& clientError) {
    return fromClientError(clientError);
  } catch (const support::CancellationError&) {
    return {MCPErrorCode::internalError, kCancelledMessage, false};
  } catch (const MCPAdapterError& adapterError) {
    return adapterError;
  } catch (...) {
  }
  return {MCPErrorCode::internalError, "Orvane could not complete the local request.", false};
}

}  // namespace

MCPAdapterError::MCPAdapterError(MCPErrorCode code, std::string message, bool retryable)
    : code_(code), message_(std::move(message)), retryable_(retryable) {}

MCPAdapterError::MCPAdapterError(const std::exception_ptr& error) : MCPAdapterError(map(error)) {}

std::string MCPAdapterError::detail() const { return std::string(code_.rawValue()) + ": " + message_; }

void MCPAdapterError::report() const { MCPDiagnostics::report(detail()); }

}  // namespace orvane
