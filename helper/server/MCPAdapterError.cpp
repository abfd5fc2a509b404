#include "helper/server/MCPAdapterError.h"

#include "helper/app-link/MCPXPCClientError.h"
#include "helper/server/MCPDiagnostics.h"
#include "helper/server/ReplacedExecutableNotice.h"
#include "platform/support/Cancellation.h"

namespace orvane {
namespace {

MCPAdapterError fromClientError(const MCPXPCClientError& error) {
  const MCPXPCClientError::Rules& rules = error.rules();
  if (error.kind() == MCPXPCClientError::Case::remote) {
    return {MCPErrorCode::fromRawValue(error.code()).value_or(rules.mcpCode), error.message(), error.retryable()};
  }
  return {rules.mcpCode, std::string(rules.mcpMessage), rules.mcpRetryable};
}

MCPAdapterError map(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const MCPXPCClientError& clientError) {
    return fromClientError(clientError);
  } catch (const support::CancellationError&) {
    // A cancelled task is told as a cancelled wait for the app.
    return fromClientError(MCPXPCClientError::cancelled());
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

void MCPAdapterError::report() const {
  MCPDiagnostics::report(detail());
  // The app may be running and still out of reach: the broker refuses a
  // helper whose file an update replaced. Only the helper can tell.
  if (code_ == MCPErrorCode::appNotRunning) ReplacedExecutableNotice::reportIfReplaced();
}

}  // namespace orvane
